// The scroll bar MyScrollbar: minimum 1, step 1, maximum set by the list.
// The arrows step while held; the thumb can be dragged along the track.

//@ frame1
stop();
if (Minimum == undefined) {
    Minimum = 1;
    Maximum = 1;
    StepSize = 1;
    Current = 1;
    Held = 0;
    Dragging = false;
}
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

//@ up press
Held = -1;
Delay = 3;
SetCurrent(Current - StepSize);
//@ down press
Held = 1;
Delay = 3;
SetCurrent(Current + StepSize);
//@ arrow release
Held = 0;

// The thumb's button runs in the thumb clip.
//@ thumb press
_parent.Dragging = true;
startDrag(this, false, _x, _parent.TrackTop, _x, _parent.TrackBottom);
//@ thumb release
stopDrag();
_parent.Dragging = false;
_parent.PlaceThumb();
