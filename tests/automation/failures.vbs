' Failures as a script sees them: reports reaching its SetError with the
' number and the reporting object (a silent device on COM8, a missing port),
' a host that answers 0 turning a failure into success, and run-time
' failures of a call as Err.Number.
' Usage: cscript //nologo failures.vbs    (exit code: the number of failed checks)
WScript.Echo "failures.vbs: start"

Dim failures
failures = 0
Sub Check(ok, what)
  If ok Then
    WScript.Echo "ok   " & what
  Else
    WScript.Echo "FAIL " & what
    failures = failures + 1
  End If
End Sub

' Returns Answer when it is set, else the number (the failure stands).
Class ErrorRecorder
  Public Count
  Public LastSource
  Public LastNumber
  Public LastDescription
  Public Answer
  Private Sub Class_Initialize
    Count = 0
  End Sub
  Public Function SetError(source, number, description)
    Count = Count + 1
    Set LastSource = source
    LastNumber = number
    LastDescription = description
    If IsEmpty(Answer) Then
      SetError = number
    Else
      SetError = Answer
    End If
  End Function
End Class

Class HostApplication
  Private mErrors
  Private Sub Class_Initialize
    Set mErrors = New ErrorRecorder
  End Sub
  Public Property Get Error()
    Set Error = mErrors
  End Property
End Class

Const kNoAnswer = &H80040001
Const kCannotOpen = &H80042001

Set factory = CreateObject("Brevlink.Dummy")
Set app = New HostApplication
Set errs = app.Error

' A device that hears nothing: the write's acknowledgement never comes.
Set p = factory.CreateInterface("Protocole")
Set p.Upgrade = app
p.Com.ComPort = 8
Check p.Com.ComOpen = 0, "COM8 opens"
p.WriteTimeOut = 300
p.MAX_WRITE_ERROR = 1
r = p.WWrite(0, 0, 0, 1, 1, &H100, 1, Array(1, 2, 3))
Check r = kNoAnswer, "a silent device: WWrite returns 0x80040001 (" & Hex(r) & ")"
Check errs.Count = 1 And errs.LastNumber = kNoAnswer, "the host's SetError received 0x80040001"
Check errs.LastSource Is p, "with the protocol object as the source"
Check errs.LastDescription = "", "and an empty description"

errs.Answer = 0
r = p.WWrite(0, 0, 0, 1, 1, &H100, 1, Array(1, 2, 3))
Check r = 0 And errs.Count = 2, "a host answering 0 turns the failure into success"
errs.Answer = Empty

' A port that does not exist.
Set q = factory.CreateInterface("Protocole")
Set q.Upgrade = app
q.Com.ComPort = 9
Check q.Com.ComPort = 0, "the missing COM9 stays closed, nothing reported"
Check errs.Count = 2, "(the ComPort assignment reports nothing)"
r = q.Com.ComOpen
Check r = kCannotOpen, "ComOpen of a missing port returns 0x80042001 (" & Hex(r) & ")"
Check errs.LastNumber = kCannotOpen And errs.LastSource Is q.Com, "reported with the port object as the source"

' Run-time failures of the call itself.
On Error Resume Next
Dim tb
p.Read tb, 0, 0, 0, 0, 1, &H100, 1, 300, 1
Check Err.Number = 6, "a Length of 300 for an 8-bit argument: overflow (" & Err.Number & ")"
Err.Clear
p.GroupUART = "abc"
Check Err.Number = 13, "text for a number: type mismatch (" & Err.Number & ")"
Err.Clear
p.Suspend 1
Check Err.Number = 450, "arguments missing: wrong number of arguments (" & Err.Number & ")"
Err.Clear
x = p.NoSuchMember
Check Err.Number = 438, "a member the class does not have (" & Err.Number & ")"
Err.Clear
On Error GoTo 0

p.LateAnswerAllowed = True
Check CInt(p.LateAnswerAllowed) = -1, "a Boolean read as a number is -1"
Check p.wwRITE(0, 0, 0, 0, 1, &H100, 1, Array(1)) = p.WWrite(0, 0, 0, 0, 1, &H100, 1, Array(1)), "names are found whatever their case"

p.Destroy
q.Destroy
WScript.Echo "failures.vbs: done, " & failures & " failed"
WScript.Quit failures
