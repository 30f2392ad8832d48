// swf-version: 8
// The player bridge's constructs for SWF 8.
ExternalInterface = flash.external.ExternalInterface;
ExternalInterface.addCallback("PutVariable", null, function (name, value) {
    _root[name] = value;
    return true;
});
ExternalInterface.addCallback("CallExternalEntry", null, function (action) {
    _root.ExternalEntryAction = action;
    _root.gotoAndPlay("ExternalEntryFrame");
});
strict = a === b || a !== b;
greater = a > b; le = a <= b;
isArr = list instanceof Array;
for (k in getObject()) { trace(k); }
switch (mode) { case "a": x = 1; break; default: x = 2; }
