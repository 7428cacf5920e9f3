' The road of a command from VBScript: the factory, a protocol object with
' this script's host object, COM7 (the simulator), a validated write, a read
' compared, a 4 KiB copy with progress, the status report's text, the port
' list in a combo box, and the port stored on close; on the way, the group
' of an execution through its by-reference argument.
' Usage: cscript //nologo road.vbs    (exit code: the number of failed checks)
WScript.Echo "road.vbs: start"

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

' The host's error object: counts the reports, keeps the last one, and
' returns the number (the failure stands).
Class ErrorRecorder
  Public Count
  Public LastSource
  Public LastNumber
  Private Sub Class_Initialize
    Count = 0
    LastNumber = 0
  End Sub
  Public Function SetError(source, number, description)
    Count = Count + 1
    Set LastSource = source
    LastNumber = number
    SetError = number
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

Class ProgressCounter
  Public Calls
  Public LastValue
  Private Sub Class_Initialize
    Calls = 0
  End Sub
  Public Sub Advance(value)
    Calls = Calls + 1
    LastValue = value
  End Sub
End Class

' A combo box: the four members port discovery calls.
Class ListBox
  Private mItems
  Private mCount
  Private mIndex
  Private Sub Class_Initialize
    mItems = ""
    mCount = 0
    mIndex = -1
  End Sub
  Public Sub Clear
    mItems = ""
    mCount = 0
    mIndex = -1
  End Sub
  Public Sub AddItem(text)
    If mCount > 0 Then mItems = mItems & "|"
    mItems = mItems & text
    mCount = mCount + 1
  End Sub
  Public Property Get ListCount()
    ListCount = mCount
  End Property
  Public Property Get ListIndex()
    ListIndex = mIndex
  End Property
  Public Property Let ListIndex(value)
    mIndex = value
  End Property
  Public Property Get Items()
    Items = mItems
  End Property
End Class

Function SameValues(a, b)
  SameValues = False
  If UBound(a) <> UBound(b) Then Exit Function
  Dim i
  For i = 0 To UBound(a)
    If CLng(a(i)) <> CLng(b(i)) Then Exit Function
  Next
  SameValues = True
End Function

Const kLocation = 1
Const kSettings = "HKCU\Software\VB and VBA Program Settings\Brevlink\User\"

Set factory = CreateObject("Brevlink.Dummy")
Set p = factory.CreateInterface("Protocole")
Check Not (p Is Nothing), "CreateInterface(""Protocole"") gives a protocol object"
Check factory.CreateInterface("protocole") Is Nothing, "the class name is compared exactly"

Set app = New HostApplication
Set p.Upgrade = app
Check p.Upgrade Is app, "Upgrade holds the script's host object"

p.Com.ComPort = 7
Check p.Com.ComOpen = 0, "COM7 opens"
Check p.Com.ComPort = 7, "the open port is COM7"

' A validated write of 16 bytes, then the same bytes read back.
data = Array(1, 2, 3, 4, 5, 6, 7, 8, 250, 251, 252, 253, 254, 255, 0, 128)
Check p.WWrite(0, 0, 0, 1, kLocation, &H100, 1, data) = 0, "WWrite with validation"
Check app.Error.Count = 0, "no failure reached the host"
Check p.mAE.ZRPError = False, "the acknowledgement carried no device error"
back = p.ReadV(0, 0, 0, 0, kLocation, &H100, 1, 16, 1)
Check SameValues(back, data), "ReadV gives the bytes written"

Dim tb
Check p.Read(tb, 0, 0, 0, 0, kLocation, &H100, 1, 16, 1) = 0, "Read into a variable"
Check VarType(tb) = 8209, "the variable holds a byte array"
' The bytes read, handed back to the device elsewhere, read as they were written.
Check p.WWrite(0, 0, 0, 1, kLocation, &H200, 1, tb) = 0, "the byte array read is written elsewhere"
Check SameValues(p.ReadV(0, 0, 0, 0, kLocation, &H200, 1, 16, 1), data), "and holds the bytes written first"

' 4 KiB through the bulk copy, counted by this script's progress object. The
' highest address is written 65535: &HFFFF is -1 in VBScript.
Dim block(4095)  ' Wine's VBScript fails on ReDim
For i = 0 To 4095
  block(i) = (i * 7 + 3) Mod 256
Next
Set progress = New ProgressCounter
Check p.ProgressEnter(progress, "Advance") = 0, "ProgressEnter"
Check p.Extend.CopyTBToZRPData(kLocation, &H1000, block, 65535, False) = 0, "CopyTBToZRPData of 4 KiB"
WScript.Echo "     progress calls: " & progress.Calls & ", last value " & progress.LastValue
Check progress.Calls >= 17, "the progress object was called for every chunk"
Check progress.LastValue = 100, "the last progress value is 100"
Dim gathered
Check p.Extend.CopyZRPDataToTB(gathered, kLocation, &H1000, 4096, False) = 0, "CopyZRPDataToTB of 4 KiB"
Check VarType(gathered) = 8209, "the copy arrives as a byte array"
Check p.ProgressLeave = 0, "ProgressLeave"
tail = Array(block(4080), block(4081), block(4082), block(4083), block(4084), block(4085), block(4086), block(4087), _
             block(4088), block(4089), block(4090), block(4091), block(4092), block(4093), block(4094), block(4095))
Check SameValues(p.ReadV(0, 0, 0, 0, kLocation, &H1000 + 4080, 1, 16, 1), tail), "the block's last bytes are on the device"

' An execution's group comes back through GroupNo.
groupNo = 7
Check p.Execute(groupNo, 0, 0, 0, kLocation, &H3000, 1, False) = 0, "Execute"
Check groupNo >= 0 And groupNo <= 3, "GroupNo holds the group the device gave (" & groupNo & ")"

' The status report from mAE.
Check p.ReadAutoError = 0, "ReadAutoError"
Check p.mAE Is p.AE, "AE is mAE"
report = p.mAE.GetErrorString
WScript.Echo "     report: " & Replace(report, vbCrLf, " / ")
Check VarType(report) = vbString, "GetErrorString gives text"

' The port list in this script's combo box; the empty in-use text comes back filled.
Set detect = factory.CreateInterface("DetectComs")
Set combo = New ListBox
inUse = ""
Check detect.FillCombo(combo, "") = 0, "FillCombo before any list"
Check combo.Items = "No available connection" And combo.ListIndex = 0, "shows ""No available connection"", selected"
Check detect.CreateComList = 0, "CreateComList"
Check detect.FillCombo(combo, "", False, inUse) = 0, "FillCombo"
WScript.Echo "     items: " & combo.Items
Check combo.Items = "COM7|COM8", "the simulator's two ports are listed"
Check inUse = " already in use", "the empty in-use text is given back filled"

' ComClose stores the port: the key is cleared first to see it written.
Set shell = CreateObject("WScript.Shell")
shell.RegWrite kSettings & "Communication Port", "0", "REG_SZ"
Check p.Com.ComClose = 0, "ComClose"
Check shell.RegRead(kSettings & "Communication Port") = "7", "ComClose stored port 7"
Check shell.RegRead(kSettings & "ComPort Settings") = "115200,n,8,1", "ComClose stored the settings"
Check p.Com.ComPort = 0, "a closed port reads as 0"

p.Destroy
Check p.Upgrade Is Nothing, "Destroy releases the host object"
Check app.Error.Count = 0, "no failure reached the host on the whole road"

WScript.Echo "road.vbs: done, " & failures & " failed"
WScript.Quit failures
