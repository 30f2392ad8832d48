// The check box clip (FlashVariableDict, ValueDict). Its variable `value`
// is 1 when checked and 0 when not; a box never touched has none.
// Frame 1 shows the empty box; the frames after it draw the tick.

//@ frame1
stop();
// Checked shows the finished tick at once; anything else the empty box.
function Redraw() {
    if (value == 1) {
        gotoAndStop(_totalframes);
    } else {
        gotoAndStop(1);
    }
}

// Checked becomes unchecked and the other way round; a tick is drawn stroke
// by stroke.
function Toggle() {
    if (value == 1) {
        value = 0;
        gotoAndStop(1);
    } else {
        value = 1;
        gotoAndPlay(2);
    }
}

//@ lastframe
stop();

// Pressing the box toggles it, and the box takes the keyboard: Space then
// toggles it again (keys.as).
//@ toggle press
_root.EndMessage();
Toggle();
_root.TabKeeper.FocusBox(_name);
