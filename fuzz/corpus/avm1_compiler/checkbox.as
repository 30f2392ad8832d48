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

//@ lastframe
stop();

//@ toggle release
if (value == 1) {
    value = 0;
    gotoAndStop(1);
} else {
    value = 1;
    gotoAndPlay(2);
}
