// Tab order of the two editor fields, kept by a clip's key events. With two
// fields, Tab and Shift+Tab (forwards and backwards, wrapping) both move to
// the other one; from anywhere else the focus goes to Flash Variable.
// The player may run its own Tab handling after this event, so the choice
// made here is applied again on the next frame.

//@ keyDown
if (Key.getCode() == 9) {
    var focus = String(Selection.getFocus());
    PendingFocus = "FlashVariable";
    if (focus == "_level0.FlashVariableField" || focus == "_level0.FlashVariable") {
        PendingFocus = "Value";
    }
    FocusOn(PendingFocus);
}

//@ enterFrame
if (PendingFocus != undefined) {
    FocusOn(PendingFocus);
    PendingFocus = undefined;
}

//@ frame1
// Instance path first; a player that names fields by their variable takes the second form.
function FocusOn(field) {
    if (!Selection.setFocus("_level0." + field + "Field")) {
        Selection.setFocus("_level0." + field);
    }
}
