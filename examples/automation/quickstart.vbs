' Brevlink from VBScript: open a port, write 16 bytes to the device, read
' them back, copy a larger block with progress, show the device's status.
'   cscript //nologo quickstart.vbs [COM port number]
' With no number the port used last (stored by ComClose) is opened.
' Register the server first: regsvr32 BrevlinkAutomation.dll
WScript.Echo "quickstart.vbs"

' Every failure comes here: the reporting object, the number, a text. What
' this returns is the status the failed call returns (0 would hide it).
Class Errors
  Public Function SetError(source, number, description)
    WScript.Echo "  error &H" & Hex(number) & " " & description
    SetError = number
  End Function
End Class

' The host object: the component reads its Error property.
' (Wine's VBScript takes a property named Error, not a field.)
Class Host
  Private mErrors
  Private Sub Class_Initialize
    Set mErrors = New Errors
  End Sub
  Public Property Get Error()
    Set Error = mErrors
  End Property
End Class

Class Progress
  Public Sub Show(percent)
    If Int(percent) Mod 25 = 0 Then WScript.Echo "  " & Int(percent) & "%"
  End Sub
End Class

Set factory = CreateObject("Brevlink.Dummy")
Set p = factory.CreateInterface("Protocole")
Set p.Upgrade = New Host

If WScript.Arguments.Count > 0 Then p.Com.ComPort = CInt(WScript.Arguments(0))
If p.Com.ComOpen <> 0 Then WScript.Quit 1
WScript.Echo "port COM" & p.Com.ComPort & ", " & p.Com.Settings

' Byte arrays from a script: Array(...) of numbers 0 to 255 (or a byte
' array the component handed out). Arguments: BitPacked16, ClearBefore,
' Virtual, validation, Location, Address, Step, TBData.
If p.WWrite(0, 0, 0, 1, 1, &H100, 1, Array(72, 101, 108, 108, 111, 32, 90, 82, 80, 33, 0, 0, 0, 0, 0, 0)) <> 0 Then WScript.Quit 1

' ReadV hands back an array of numbers a script can index; Read fills a
' byte array (VarType 8209) to hand to other calls.
bytes = p.ReadV(0, 0, 0, 0, 1, &H100, 1, 16, 1)
text = ""
For i = 0 To 9
  text = text & Chr(bytes(i))
Next
WScript.Echo "read back: " & text

' 4 KiB with progress. A fixed-size array (Wine's VBScript fails on ReDim);
' the highest address is 65535, as &HFFFF is -1 in VBScript.
Dim block(4095)
For i = 0 To 4095
  block(i) = i Mod 256
Next
p.ProgressEnter New Progress, "Show"
status = p.Extend.CopyTBToZRPData(1, &H1000, block, 65535, False)
p.ProgressLeave
WScript.Echo "copied 4096 bytes: status " & status

If p.ReadAutoError = 0 Then WScript.Echo "device status:" & vbCrLf & p.mAE.GetErrorString

p.Com.ComClose  ' remembers the port for next time
p.Destroy
If status <> 0 Then WScript.Quit 1
WScript.Echo "done"
