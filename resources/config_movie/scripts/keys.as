// Tab order of the two editor fields. The Tab key is taken by a button's
// keyPress "<Tab>" action: a player runs its own Tab focus move only when
// no button takes the key, so the choice made here is the only one. With two
// fields, Tab and Shift+Tab (forwards and backwards, wrapping) both move to
// the other one; from anywhere else the focus goes to Flash Variable.

//@ tab keyPress
var focus = String(Selection.getFocus());
if (focus == "_level0.FlashVariableField" || focus == "_level0.FlashVariable") {
    FocusOn("Value");
} else {
    FocusOn("FlashVariable");
}

// Esc is Cancel, as in any dialog: the same as a press of the Cancel button.
//@ escape keyPress
EndMessage();
getURL("FSCommand:Button", "Cancel");

// The field with the keyboard shows a ring around it (<name>Focus, drawn
// under each field); checked every frame, changed only when the focus moves.
//@ focus enterFrame
ShowFocus(String(Selection.getFocus()));

//@ frame1
ShowFocus("");

function ShowFocus(focus) {
    if (focus == ShownFocus) {
        return;
    }
    ShownFocus = focus;
    var names = new Array("InstanceName", "FlashVariable", "Value");
    for (var i = 0; i < names.length; i++) {
        var n = names[i];
        _root[n + "Focus"]._visible = (focus == "_level0." + n + "Field" || focus == "_level0." + n);
    }
}

// Instance path first; a player that names fields by their variable takes the
// second form. The caret goes to the end of the text, so that typing goes on
// from there instead of replacing what the field holds.
function FocusOn(field) {
    if (!Selection.setFocus("_level0." + field + "Field")) {
        Selection.setFocus("_level0." + field);
    }
    var text = _level0[field];
    var end = 0;
    if (text != undefined) {
        end = String(text).length;
    }
    Selection.setSelection(end, end);
}
