// Tab order of the two editor fields. The Tab key is taken by a button's
// keyPress "<Tab>" action: a player runs its own Tab focus move only when
// no button takes the key, so the choice made here is the only one. With two
// fields, Tab and Shift+Tab (forwards and backwards, wrapping) both move to
// the other one; from anywhere else the focus goes to Flash Variable.
//
// A check box takes the keyboard when it is pressed: no field has it then,
// a ring marks the box, and Space toggles the box as a press does. Tab from
// the box goes to Flash Variable, as from anywhere else, so the fields'
// order stays as it is; a press in a field takes the keyboard back.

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

// The field or box with the keyboard shows a ring around it (<name>Focus,
// drawn under each); checked every frame, changed only when the focus moves.
//@ focus enterFrame
ShowFocus(String(Selection.getFocus()));

// Space on the box that has the keyboard. The key is only looked at: a
// field with the keyboard still gets its blank.
//@ space keyDown
if (Key.getCode() == 32 && FocusedBox != "" && FieldOf(String(Selection.getFocus())) == "") {
    _root.EndMessage();
    _root[FocusedBox].Toggle();
}

//@ frame1
FocusedBox = "";
ShowFocus("");

// The field named by a focus path, or "".
function FieldOf(focus) {
    var names = new Array("InstanceName", "FlashVariable", "Value");
    for (var i = 0; i < names.length; i++) {
        var n = names[i];
        if (focus == "_level0." + n + "Field" || focus == "_level0." + n) {
            return n;
        }
    }
    return "";
}

// A pressed box (FlashVariableDict, ValueDict) takes the keyboard.
function FocusBox(box) {
    Selection.setFocus(null);
    FocusedBox = box;
    ShowFocus(String(Selection.getFocus()));
}

function ShowFocus(focus) {
    var field = FieldOf(focus);
    if (field != "") {
        FocusedBox = "";
    }
    if (field + "|" + FocusedBox == ShownFocus) {
        return;
    }
    ShownFocus = field + "|" + FocusedBox;
    var names = new Array("InstanceName", "FlashVariable", "Value");
    for (var i = 0; i < names.length; i++) {
        _root[names[i] + "Focus"]._visible = (field == names[i]);
    }
    _root.FlashVariableDictFocus._visible = (FocusedBox == "FlashVariableDict");
    _root.ValueDictFocus._visible = (FocusedBox == "ValueDict");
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
