// The road of a command from JScript: as road.vbs, with what JScript does
// differently. Arrays go over as objects (length and indexed members); a
// array of variants (what ReadV returns) opens with VBArray, while Wine's
// JScript cannot take a byte array handed back (LastReadFull, GetInput);
// arguments are passed by value, so what Read fills stays with the server.
// At the end, a failure from the silent device on COM8 reaches SetError.
// Usage: cscript //nologo road.js    (exit code: the number of failed checks)
WScript.Echo("road.js: start");

var failures = 0;
function check(ok, what) {
  WScript.Echo((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}
function sameValues(a, b) {
  if (a.length != b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i] != b[i]) return false;
  return true;
}

var reports = 0, lastSource = null, lastNumber = 0;
var errors = {
  SetError: function (source, number, description) {
    reports++;
    lastSource = source;
    lastNumber = number;
    return number;
  }
};
var app = { Error: errors };

var progressCalls = 0, progressLast = -1;
var progress = { Advance: function (value) { progressCalls++; progressLast = value; } };

var items = [];
var combo = {
  ListCount: 0,
  ListIndex: -1,
  Clear: function () { items = []; combo.ListCount = 0; combo.ListIndex = -1; },
  AddItem: function (text) { items.push(text); combo.ListCount = items.length; }
};

var kLocation = 1;
var kSettings = "HKCU\\Software\\VB and VBA Program Settings\\Brevlink\\User\\";

var factory = new ActiveXObject("Brevlink.Dummy");
var p = factory.CreateInterface("Protocole");
check(p != null, "CreateInterface(\"Protocole\") gives a protocol object");
p.Upgrade = app;
check(p.Upgrade == app, "Upgrade holds the script's host object");

p.Com.ComPort = 7;
check(p.Com.ComOpen() == 0, "COM7 opens");

var data = [1, 2, 3, 4, 5, 6, 7, 8, 250, 251, 252, 253, 254, 255, 0, 128];
check(p.WWrite(0, 0, 0, 1, kLocation, 0x100, 1, data) == 0, "WWrite with validation, the bytes a JScript array");
check(reports == 0, "no failure reached the host");
var back = new VBArray(p.ReadV(0, 0, 0, 0, kLocation, 0x100, 1, 16, 1)).toArray();
check(sameValues(back, data), "ReadV gives the bytes written");
check(p.Read(undefined, 0, 0, 0, 0, kLocation, 0x100, 1, 16, 1) == 0, "Read");

var block = [];
for (var i = 0; i < 4096; i++) block.push((i * 7 + 3) % 256);
check(p.ProgressEnter(progress, "Advance") == 0, "ProgressEnter");
check(p.Extend.CopyTBToZRPData(kLocation, 0x1000, block, 0xFFFF, false) == 0, "CopyTBToZRPData of 4 KiB");
WScript.Echo("     progress calls: " + progressCalls + ", last value " + progressLast);
check(progressCalls >= 17 && progressLast == 100, "the progress object was called for every chunk, up to 100");
check(p.ProgressLeave() == 0, "ProgressLeave");
var tail = new VBArray(p.ReadV(0, 0, 0, 0, kLocation, 0x1000 + 4080, 1, 16, 1)).toArray();
check(sameValues(tail, block.slice(4080)), "the block's last bytes are on the device");

check(p.ReadAutoError() == 0, "ReadAutoError");
check(typeof p.mAE.GetErrorString() == "string", "GetErrorString gives text");

var detect = factory.CreateInterface("DetectComs");
check(detect.CreateComList() == 0, "CreateComList");
check(detect.FillCombo(combo, "", false, " (busy)") == 0, "FillCombo");
WScript.Echo("     items: " + items.join("|"));
check(items.join("|") == "COM7|COM8" && combo.ListIndex == -1, "the simulator's two ports are listed, nothing selected");

var shell = new ActiveXObject("WScript.Shell");
shell.RegWrite(kSettings + "Communication Port", "0", "REG_SZ");
check(p.Com.ComClose() == 0, "ComClose");
check(shell.RegRead(kSettings + "Communication Port") == "7", "ComClose stored port 7");

p.Destroy();
check(p.Upgrade == null, "Destroy releases the host object");
check(reports == 0, "no failure reached the host on the whole road");

// A device that hears nothing (COM8): the failure reaches SetError with the
// protocol object as its source.
var q = factory.CreateInterface("Protocole");
q.Upgrade = app;
q.Com.ComPort = 8;
check(q.Com.ComOpen() == 0, "COM8 opens");
q.WriteTimeOut = 300;
q.MAX_WRITE_ERROR = 1;
var kNoAnswer = 0x80040001 | 0;
check(q.WWrite(0, 0, 0, 1, kLocation, 0x100, 1, [1, 2, 3]) == kNoAnswer, "a silent device: WWrite returns 0x80040001");
check(reports == 1 && lastNumber == kNoAnswer && lastSource == q, "SetError received it from the protocol object");
q.Destroy();
check(q.Upgrade == null, "Destroy releases the host object");

WScript.Echo("road.js: done, " + failures + " failed");
WScript.Quit(failures);
