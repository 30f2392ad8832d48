// swf-version: 5
// Every construct the compiler knows, for SWF 5.
var top = 1;
var untouched;
a = b = 3;
c = (a, b);
a += 1; a -= 1; a *= 2; a /= 2; a %= 7; a <<= 1; a >>= 1; a >>>= 1; a &= 255; a |= 1; a ^= 3;
o = new Object();
o.count = 0;
o.count++; ++o.count; o.count--; --o.count;
o["count"] += 5;
list = [1, "two", 3.5, null, undefined, true, false, -0, 4294967296, , 7];
obj = {name: "n", "quoted key": 2, 3: "three", nested: {deep: [1]}};
i = 0; j = i++; k = ++i; l = i--; m = --i;
list[i]++; q = list[i + 1]--; list[f()] *= 2;
eval("dyn" + i) = 4;
eval("dyn" + i) += 1;
r = eval("dyn" + i)++;
t = typeof o; u = void 0; v = delete o.count; w = delete top;
x = !a; y = -a; z = +a; nb = ~a;
cmp = a < b || a > b || a <= b || a >= b || a == b || a != b;
ar = a + b - c * 2 / 4 % 3;
bits = (a & b) | (a ^ b) << 2 >> 1 >>> 1;
logic = a && b || !c;
cond = a ? "yes" : "no";
s = "quote \" backslash \\ tab \t newline \n unicode \u0041 hex \x41" + newline;
len = length(s) + s.length;
sub = substring(s, 1, 3) + chr(65) + ord("A") + mbchr(66) + mbord("B") + mblength(s) + mbsubstring(s, 0, 1);
num = Number("5") + String(5) + int(3.7) + random(10) + getTimer();
path = targetPath(this) + getVersion();
if (a) { trace("a"); } else if (b) { trace("b"); } else { trace("c"); }
while (i < 10) { i++; if (i == 5) continue; if (i == 8) break; }
do { i--; } while (i > 0);
for (;;) { break; }
for (var p in o) { trace(p); }
for (p in _root.list) { if (p == "1") break; continue; }
switch (a) { case 1: trace(1); break; case "x": case 2: trace(2); default: trace("d"); }
with (o) { count = 10; }
tellTarget("/clip") { play(); }
tellTarget(_root.clip) { stop(); }
function f(x, y) { var local = x + y; var other; return local; }
function g() { return; }
function h() { for (var key in o) { if (key == "a") return key; } return null; }
anon = function (a1) { return a1 * 2; };
o.onPress = function () { this._alpha = 50; };
r1 = f(1, 2); r2 = o.method(1, "s"); r3 = o["method"](); r4 = anon(3); r5 = (function () { return 1; })();
n1 = new Array(3); n2 = new Sound(); n3 = new o.Ctor(1); n4 = new Date;
play(); stop(); nextFrame(); prevFrame(); stopAllSounds(); toggleHighQuality();
gotoAndPlay(2); gotoAndStop(1); gotoAndPlay("label"); gotoAndStop("label"); gotoAndPlay(i + 1); gotoAndStop(frameVar);
getURL("http://example.org/", "_blank"); getURL("page.html"); getURL(urlVar, "_self"); getURL("x.cgi", "_self", "POST");
fscommand("Button", "Cancel"); fscommand(cmd, arg); fscommand("quit");
loadMovie("a.swf", "_root.holder"); loadMovieNum("b.swf", 1); loadMovieNum(urlVar, levelVar);
unloadMovie("_root.holder"); unloadMovieNum(1); unloadMovieNum(levelVar);
loadVariablesNum("vars.txt", 0);
startDrag("drag"); startDrag("drag", true); startDrag(DraggedClip, false, 0, 0, 100, 200); stopDrag();
duplicateMovieClip("row", "DraggedClip", 1); duplicateMovieClip(src, name, depthVar); removeMovieClip("DraggedClip");
setProperty("clip", _x, 10); px = getProperty("clip", _y); setProperty(this, _visible, false);
ax = clip._x + clip._y + clip._visible + clip._alpha + _xmouse + _ymouse + clip._width + clip._height + clip._currentframe + clip._droptarget + clip._name;
mr = Math.random() * Math.floor(2.5);
call("frame");
set("dyn", 1);
_root.x = _parent.y + _global.z;
trace(this);
return;
