// The mascot MistaMouse: walks in, then shows MrMouseSays in its balloon.
// State: "in" (walking in), "idle", "leaving" (last words), "out", "gone".
// The movie's own texts go through _root.SetBalloon (root.as); a text that
// arrives in MrMouseSays from outside the movie is a message (see there).

//@ load
HomeX = _x;
_x = -70;
State = "in";
Clicks = 0;
MrMouseSays = "";
Shown = "";
Help = "";
Message = "";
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
        _root.SetBalloon(_root.MrMouseSays);
    }
} else if (State == "leaving") {
    Wait--;
    if (Wait <= 0) {
        State = "out";
        _root.SetBalloon("");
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
_root.WatchMessage();

// The invisible button over the mascot's body (runs in MistaMouse).
//@ body rollOver
if (State == "idle") {
    var texts = new Array("Hey, don't touch me!", "Stop that!", "Keep your mind on the task at hand!", "Don't you have something better to do?", "You wish.");
    _root.SetBalloon(texts[Math.floor(Math.random() * texts.length)]);
}
//@ body rollOut
if (State == "idle") {
    _root.SetBalloon(_root.MrMouseSays);
}
//@ body release
_root.EndMessage();
if (State == "idle") {
    Clicks++;
    if (Clicks == 1) {
        _root.SetBalloon("That's enough of that.");
    } else if (Clicks == 2) {
        _root.SetBalloon("Your really starting to piss me off.");
    } else if (Clicks == 3) {
        _root.SetBalloon("One more time buddy, and I'm leaving.");
    } else {
        _root.SetBalloon("I can see I'm not needed here.");
        State = "leaving";
        Wait = 24;
    }
}

// The walk cycle inside the body clip.
//@ walk frame1
stop();
//@ walk loop
gotoAndPlay(2);

// The balloon of its own that shows a message while the mascot is away
// from its place (runs in MessageBalloon).
//@ balloon load
_visible = false;
Says = "";
