@echo off
rem Registers the Brevlink automation server found beside this file.
rem   register.cmd          machine-wide (needs administrator rights)
rem   register.cmd user     for the current user only
rem   register.cmd remove   (or "remove user") takes the registration away
set dll=%~dp0BrevlinkAutomation.dll
if /i "%1"=="user" regsvr32 /n /i:user "%dll%" & goto :eof
if /i "%1"=="remove" (
  if /i "%2"=="user" (regsvr32 /u /n /i:user "%dll%") else (regsvr32 /u "%dll%")
  goto :eof
)
regsvr32 "%dll%"
