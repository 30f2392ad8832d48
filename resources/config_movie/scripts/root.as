// Main timeline. Sections ("//@ name") are compiled one by one by
// build_config_movie and attached where the movie declaration says.

//@ frame1
// Runs at start and again whenever the timeline wraps back after an entry
// action; the arrays survive because they are only made when missing.
stop();
if (CurrentVars == undefined) {
    CurrentVars = new Array();
    CurrentVarsFlags = new Array();
    CurrentValues = new Array();
    CurrentValuesFlags = new Array();
}
MrMouseSays = "This is the Brimvale Worknode.  To add a global flash variable, enter information "
    + "for Flash Variable and Value and then click add.  The list of current Variables is on the right.  "
    + "To edit a variable, drag it off the list onto the Flash Variable Input Field.  To remove an item off the list, drag and drop it on my friend Oscar in the lower right hand corner.";

// First index whose element is exactly the text, or -1.
function FindIndexOf(list, text) {
    for (var i = 0; i < list.length; i++) {
        if (list[i] == text) {
            return i;
        }
    }
    return -1;
}

// A dragged row released somewhere: only a release inside DaBox (which lies
// behind the Flash Variable field) loads the entry into the editor.
function LoadItem(name) {
    var x = _root.DaBox._xmouse;
    var y = _root.DaBox._ymouse;
    if (x >= 0 && x < 230.6 && y >= 0 && y < 53) {
        var k = FindIndexOf(_root.CurrentVars, name);
        if (k != -1) {
            _root.FlashVariable = _root.CurrentVars[k];
            _root.FlashVariableDict.value = _root.CurrentVarsFlags[k];
            _root.Value = _root.CurrentValues[k];
            _root.ValueDict.value = _root.CurrentValuesFlags[k];
            _root.FlashVariableDict.Redraw();
            _root.ValueDict.Redraw();
        }
    }
}

// A dragged row released over the trash can.
function DeleteItem(name) {
    var k = FindIndexOf(_root.CurrentVars, name);
    if (k != -1) {
        _root.CurrentVars.splice(k, 1);
        _root.CurrentVarsFlags.splice(k, 1);
        _root.CurrentValues.splice(k, 1);
        _root.CurrentValuesFlags.splice(k, 1);
    }
    _root.DaListBox.RemoveItem();
    _root.TrashManIsReady = false;
}

function HasText(t) {
    return t != undefined && t.length > 0;
}

function ClearEditor() {
    _root.FlashVariable = "";
    _root.Value = "";
    _root.FlashVariableDict.value = 0;
    _root.ValueDict.value = 0;
    _root.FlashVariableDict.Redraw();
    _root.ValueDict.Redraw();
}

function AddVariable() {
    if (!HasText(_root.FlashVariable) || !HasText(_root.Value)) {
        return;
    }
    if (FindIndexOf(_root.CurrentVars, _root.FlashVariable) != -1) {
        Say("There is already a variable with that name and therefore I cannot add it to the list.  If you would like to overwrite the current data for that variable, click the overwrite button.");
        return;
    }
    _root.CurrentVars.push(_root.FlashVariable);
    _root.CurrentVarsFlags.push(_root.FlashVariableDict.value);
    _root.CurrentValues.push(_root.Value);
    _root.CurrentValuesFlags.push(_root.ValueDict.value);
    _root.DaListBox.NewItem = _root.FlashVariable;
    _root.DaListBox.AddItem();
    ClearEditor();
}

function OverwriteVariable() {
    if (!HasText(_root.FlashVariable) || !HasText(_root.Value)) {
        return;
    }
    var k = FindIndexOf(_root.CurrentVars, _root.FlashVariable);
    if (k == -1) {
        Say("This Flash Variable does not exist in the list.  If you would like to add this value to the list, please click the add button.");
        return;
    }
    _root.CurrentVarsFlags[k] = _root.FlashVariableDict.value;
    _root.CurrentValues[k] = _root.Value;
    _root.CurrentValuesFlags[k] = _root.ValueDict.value;
    ClearEditor();
}

// The mascot's balloon. The movie's own texts (help, answers) show only
// while the mascot is at its place, and each replaces the last.
function Say(text) {
    if (_root.MistaMouse.State == "idle") {
        SetBalloon(text);
    }
}
function ShowHelp(text) {
    Say(text);
}
function HideHelp() {
    Say(_root.MrMouseSays);
}

// Every text the movie itself puts into the balloon. While a message stands
// it is only kept, to be shown once the message ends.
function SetBalloon(text) {
    var m = _root.MistaMouse;
    TakeMessage();
    m.Help = text;
    if (m.Message == "") {
        m.MrMouseSays = text;
        m.Shown = text;
    }
}

// A text that arrives in the balloon from outside the movie (the node's
// "You must enter an instance name." when it refuses Configure) is a
// message: it stands over help texts and the mascot's own words until the
// user's next edit or button, and while the mascot is away from its place
// (walking in, leaving, gone) a balloon of its own shows it. Taken on every
// frame of the mascot, and before the movie itself writes to the balloon.
function TakeMessage() {
    var m = _root.MistaMouse;
    if (m.MrMouseSays == m.Shown) {
        return;
    }
    if (m.MrMouseSays == "") {
        m.Shown = "";
        EndMessage();
        return;
    }
    m.Message = m.MrMouseSays;
    m.Shown = m.Message;
    m.EditedName = String(_root.InstanceName);
    m.EditedVariable = String(_root.FlashVariable);
    m.EditedValue = String(_root.Value);
}

function WatchMessage() {
    var m = _root.MistaMouse;
    TakeMessage();
    if (m.Message != "") {
        if (String(_root.InstanceName) != m.EditedName || String(_root.FlashVariable) != m.EditedVariable
                || String(_root.Value) != m.EditedValue) {
            EndMessage();
        }
    }
    var away = m.Message != "" && m.State != "idle";
    if (away) {
        _root.MessageBalloon.Says = m.Message;
    }
    if (_root.MessageBalloon._visible != away) {
        _root.MessageBalloon._visible = away;
    }
}

// The user's next edit or button: the balloon shows the movie's own text.
function EndMessage() {
    var m = _root.MistaMouse;
    TakeMessage();
    if (m.Message == "") {
        return;
    }
    m.Message = "";
    m.MrMouseSays = m.Help;
    m.Shown = m.Help;
    _root.MessageBalloon._visible = false;
}

// Pressing a row: a copy that follows the pointer carries the row's text.
function StartRowDrag(name) {
    _root.attachMovie("DragRow", "DraggedClip", 5000);
    _root.DraggedClip.Label = name;
    _root.DraggedClip._x = _root._xmouse;
    _root.DraggedClip._y = _root._ymouse;
    _root.DraggedClip.startDrag(true);
}

function EndRowDrag() {
    if (_root.DraggedClip == undefined) {
        return;
    }
    stopDrag();
    var name = _root.DraggedClip.Label;
    if (_root.TrashManIsReady) {
        // Oscar closes his lid but finishes his mouthful (the sound plays on).
        _root.TrashMan.gotoAndStop(1);
        DeleteItem(name);
    } else {
        LoadItem(name);
    }
    _root.DraggedClip.removeMovieClip();
}

//@ frame3
// Entry dispatch: the renderer sets ExternalEntryAction and plays from
// "ExternalEntryFrame", so this runs once per entry action.
if (ExternalEntryAction == "SetChecks") {
    FlashVariableDict.Redraw();
    ValueDict.Redraw();
} else if (ExternalEntryAction == "PrepareVars") {
    NumEntries = CurrentVars.length;
    for (var n = 0; n < NumEntries; n++) {
        _root["CurrentVars" + n] = CurrentVars[n];
        _root["CurrentVarsFlags" + n] = CurrentVarsFlags[n];
        _root["CurrentValues" + n] = CurrentValues[n];
        _root["CurrentValuesFlags" + n] = CurrentValuesFlags[n];
    }
    getURL("FSCommand:Notice", "PrepareVars");
} else if (ExternalEntryAction == "PopulateVars") {
    // The list is drawn once at the end: what it shows is 15 rows however
    // many pairs come in.
    var count = Number(NumEntries);
    for (var n = 0; n < count; n++) {
        CurrentVars.push(_root["CurrentVars" + n]);
        CurrentVarsFlags.push(_root["CurrentVarsFlags" + n]);
        CurrentValues.push(_root["CurrentValues" + n]);
        CurrentValuesFlags.push(_root["CurrentValuesFlags" + n]);
        DaListBox.AppendItem(_root["CurrentVars" + n]);
    }
    DaListBox.Refresh();
}
