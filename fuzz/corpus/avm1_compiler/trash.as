// The trash can TrashMan ("Oscar"). Frame 1 is the closed can; the frames
// labelled "Munch" chew in a loop while a dragged row hovers over it.

//@ frame1
stop();
function StartMunching() {
    _root.TrashManIsReady = true;
    if (_root.FeedMe == undefined) {
        _root.FeedMe = new Sound(this);
        _root.FeedMe.attachSound("FEEDME");
    }
    _root.FeedMe.start();
    gotoAndPlay("Munch");
}
function StopMunching() {
    _root.TrashManIsReady = false;
    _root.FeedMe.stop("FEEDME");
    gotoAndStop(1);
}

//@ munch loop
// Chews on only while a row hovers; a stop requested during this frame wins.
if (_root.TrashManIsReady) {
    gotoAndPlay("Munch");
} else {
    gotoAndStop(1);
}

//@ enterFrame
// Only a dragged row wakes the can.
if (_root.DraggedClip != undefined) {
    var over = hitTest(_root._xmouse, _root._ymouse, false);
    if (over && !_root.TrashManIsReady) {
        StartMunching();
    } else if (!over && _root.TrashManIsReady) {
        StopMunching();
    }
}

// The picture button (runs in TrashMan).
//@ can rollOver
_root.ShowHelp("This is Oscar.  He will dispose of all the variables that you want to trash.");
//@ can rollOut
_root.HideHelp();
