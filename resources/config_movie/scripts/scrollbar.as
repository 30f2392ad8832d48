// The scroll bar MyScrollbar: minimum 1, step 1, maximum set by the list.
// The arrows step while held; the thumb can be dragged along the track; a
// press in the track above or below the thumb moves a page (the rows the
// list shows); the mouse wheel over the list moves three rows a notch.
//
// The wheel: a version-5 movie hears nothing of it, so the page that plays
// the movie counts the notches turned over the stage in the root variable
// TolvWheel (a running total, down positive); the bar takes the notches it
// has not seen yet when the pointer is over the list.

//@ frame1
stop();
if (Minimum == undefined) {
    Minimum = 1;
    Maximum = 1;
    StepSize = 1;
    Current = 1;
    Held = 0;
    Dragging = false;
    WheelSeen = Number(_root.TolvWheel);
    if (isNaN(WheelSeen)) {
        WheelSeen = 0;
    }
}
WheelRows = 3;
TrackTop = 24;
TrackBottom = 246;

function SetMax(m) {
    if (m < Minimum) {
        m = Minimum;
    }
    Maximum = m;
    SetCurrent(Current);
}

function SetCurrent(v) {
    if (v > Maximum) {
        v = Maximum;
    }
    if (v < Minimum) {
        v = Minimum;
    }
    if (v != Current) {
        Current = v;
        _parent.SetFirst(v);
    }
    PlaceThumb();
}

function PlaceThumb() {
    if (Maximum > Minimum) {
        Thumb._y = TrackTop + (TrackBottom - TrackTop) * (Current - Minimum) / (Maximum - Minimum);
    } else {
        Thumb._y = TrackTop;
    }
}
PlaceThumb();

//@ enterFrame
// Held arrows repeat after a short pause; a dragged thumb sets the value.
if (Held != 0) {
    if (Delay > 0) {
        Delay--;
    } else {
        SetCurrent(Current + Held * StepSize);
    }
}
if (Dragging) {
    var v = Math.round(Minimum + (Thumb._y - TrackTop) / (TrackBottom - TrackTop) * (Maximum - Minimum));
    if (v != Current) {
        Current = v;
        _parent.SetFirst(v);
    }
}

var wheel = Number(_root.TolvWheel);
if (!isNaN(wheel) && wheel != WheelSeen) {
    if (_parent.hitTest(_root._xmouse, _root._ymouse, false)) {
        SetCurrent(Current + (wheel - WheelSeen) * WheelRows);
    }
    WheelSeen = wheel;
}

//@ track press
// Above the thumb a page up, below it a page down.
_root.EndMessage();
if (_ymouse < Thumb._y) {
    SetCurrent(Current - _parent.RowsShown);
} else if (_ymouse > Thumb._y + 30) {
    SetCurrent(Current + _parent.RowsShown);
}

//@ up press
_root.EndMessage();
Held = -1;
Delay = 3;
SetCurrent(Current - StepSize);
//@ down press
_root.EndMessage();
Held = 1;
Delay = 3;
SetCurrent(Current + StepSize);
//@ arrow release
Held = 0;

// The thumb's button runs in the thumb clip.
//@ thumb press
_root.EndMessage();
_parent.Dragging = true;
startDrag(this, false, _x, _parent.TrackTop, _x, _parent.TrackBottom);
//@ thumb release
stopDrag();
_parent.Dragging = false;
_parent.PlaceThumb();
