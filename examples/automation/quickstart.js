// Brevlink from JScript: the same steps as quickstart.vbs.
//   cscript //nologo quickstart.js [COM port number]
// A JScript array serves as a byte array argument; arguments go by value,
// so take read data from ReadV (an array of numbers, opened with VBArray).
WScript.Echo("quickstart.js");

var host = {
  Error: {
    SetError: function (source, number, description) {
      WScript.Echo("  error 0x" + (number >>> 0).toString(16) + " " + description);
      return number;  // the status the failed call returns
    }
  }
};
var progress = {
  Show: function (percent) { if (Math.floor(percent) % 25 == 0) WScript.Echo("  " + Math.floor(percent) + "%"); }
};

var factory = new ActiveXObject("Brevlink.Dummy");
var p = factory.CreateInterface("Protocole");
p.Upgrade = host;

if (WScript.Arguments.length > 0) p.Com.ComPort = parseInt(WScript.Arguments(0), 10);
if (p.Com.ComOpen() != 0) WScript.Quit(1);
WScript.Echo("port COM" + p.Com.ComPort + ", " + p.Com.Settings);

var hello = [72, 101, 108, 108, 111, 32, 90, 82, 80, 33, 0, 0, 0, 0, 0, 0];
if (p.WWrite(0, 0, 0, 1, 1, 0x100, 1, hello) != 0) WScript.Quit(1);
var bytes = new VBArray(p.ReadV(0, 0, 0, 0, 1, 0x100, 1, 16, 1)).toArray();
WScript.Echo("read back: " + String.fromCharCode.apply(null, bytes.slice(0, 10)));

var block = [];
for (var i = 0; i < 4096; i++) block.push(i % 256);
p.ProgressEnter(progress, "Show");
var status = p.Extend.CopyTBToZRPData(1, 0x1000, block, 0xFFFF, false);
p.ProgressLeave();
WScript.Echo("copied 4096 bytes: status " + status);

if (p.ReadAutoError() == 0) WScript.Echo("device status:\r\n" + p.mAE.GetErrorString());

p.Com.ComClose();
p.Destroy();
if (status != 0) WScript.Quit(1);
WScript.Echo("done");
