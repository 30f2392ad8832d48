// The mascot MistaMouse: walks in, then shows MrMouseSays in its balloon.
// State: "in" (walking in), "idle", "leaving" (last words), "out", "gone".

//@ load
HomeX = _x;
_x = -70;
State = "in";
Clicks = 0;
MrMouseSays = "";
Bubble._visible = false;
Body.gotoAndPlay(2);

//@ enterFrame
if (State == "in") {
    _x += 10;
    if (_x >= HomeX) {
        _x = HomeX;
        State = "idle";
        Body.gotoAndStop(1);
        Bubble._visible = true;
        MrMouseSays = _root.MrMouseSays;
    }
} else if (State == "leaving") {
    Wait--;
    if (Wait <= 0) {
        State = "out";
        MrMouseSays = "";
        Bubble._visible = false;
        _xscale = -_xscale;
        Body.gotoAndPlay(2);
    }
} else if (State == "out") {
    _x -= 10;
    if (_x < -80) {
        State = "gone";
        _visible = false;
        Body.gotoAndStop(1);
    }
}

// The invisible button over the mascot's body (runs in MistaMouse).
//@ body rollOver
if (State == "idle") {
    var texts = new Array("Hey, don't touch me!", "Stop that!", "Keep your mind on the task at hand!", "Don't you have something better to do?", "You wish.");
    MrMouseSays = texts[Math.floor(Math.random() * texts.length)];
}
//@ body rollOut
if (State == "idle") {
    MrMouseSays = _root.MrMouseSays;
}
//@ body release
if (State == "idle") {
    Clicks++;
    if (Clicks == 1) {
        MrMouseSays = "That's enough of that.";
    } else if (Clicks == 2) {
        MrMouseSays = "Your really starting to piss me off.";
    } else if (Clicks == 3) {
        MrMouseSays = "One more time buddy, and I'm leaving.";
    } else {
        MrMouseSays = "I can see I'm not needed here.";
        State = "leaving";
        Wait = 24;
    }
}

// The walk cycle inside the body clip.
//@ walk frame1
stop();
//@ walk loop
gotoAndPlay(2);
