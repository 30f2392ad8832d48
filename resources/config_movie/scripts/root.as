// Main timeline. Sections ("//@ name") are compiled one by one by
// build_config_movie and attached where the movie declaration says.

//@ frame1
// Runs at start and again whenever the timeline wraps back after an entry
// action; the count survives because it is only set when missing.
//
// The entries live where the node puts them and reads them back: entry i is
// the root variables CurrentVars<i>, CurrentVarsFlags<i>, CurrentValues<i>
// and CurrentValuesFlags<i>, and EntryCount says how many the movie holds.
// So PopulateVars only takes the count over and PrepareVars only gives it
// back, however many entries there are; the edits write those variables
// as they happen.
stop();
if (EntryCount == undefined) {
    EntryCount = 0;
}
MrMouseSays = "This is the Brimvale Worknode.  To add a global flash variable, enter information "
    + "for Flash Variable and Value and then click add.  The list of current Variables is on the right.  "
    + "To edit a variable, drag it off the list onto the Flash Variable Input Field.  To remove an item off the list, drag and drop it on my friend Oscar in the lower right hand corner.";

// First entry whose name is exactly the text, or -1.
function FindIndexOf(text) {
    for (var i = 0; i < EntryCount; i++) {
        if (_root["CurrentVars" + i] == text) {
            return i;
        }
    }
    return -1;
}

// Entry k takes the name, flags and value given.
function PutEntry(k, name, nameFlag, value, valueFlag) {
    _root["CurrentVars" + k] = name;
    _root["CurrentVarsFlags" + k] = nameFlag;
    _root["CurrentValues" + k] = value;
    _root["CurrentValuesFlags" + k] = valueFlag;
}

// A dragged row released somewhere: only a release inside DaBox (which lies
// behind the Flash Variable field) loads the entry into the editor.
function LoadItem(name) {
    var x = _root.DaBox._xmouse;
    var y = _root.DaBox._ymouse;
    if (x >= 0 && x < 230.6 && y >= 0 && y < 53) {
        var k = FindIndexOf(name);
        if (k != -1) {
            _root.FlashVariable = _root["CurrentVars" + k];
            _root.FlashVariableDict.value = _root["CurrentVarsFlags" + k];
            _root.Value = _root["CurrentValues" + k];
            _root.ValueDict.value = _root["CurrentValuesFlags" + k];
            _root.FlashVariableDict.Redraw();
            _root.ValueDict.Redraw();
        }
    }
}

// A dragged row released over the trash can: the later entries move up.
// The last one's variables keep their texts; EntryCount no longer covers
// them.
function DeleteItem(name) {
    var k = FindIndexOf(name);
    if (k != -1) {
        for (var i = k + 1; i < EntryCount; i++) {
            PutEntry(i - 1, _root["CurrentVars" + i], _root["CurrentVarsFlags" + i], _root["CurrentValues" + i],
                _root["CurrentValuesFlags" + i]);
        }
        EntryCount--;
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
    if (FindIndexOf(_root.FlashVariable) != -1) {
        Say("There is already a variable with that name and therefore I cannot add it to the list.  If you would like to overwrite the current data for that variable, click the overwrite button.");
        return;
    }
    PutEntry(EntryCount, _root.FlashVariable, _root.FlashVariableDict.value, _root.Value, _root.ValueDict.value);
    EntryCount++;
    _root.DaListBox.NewItem = _root.FlashVariable;
    _root.DaListBox.AddItem();
    ClearEditor();
}

function OverwriteVariable() {
    if (!HasText(_root.FlashVariable) || !HasText(_root.Value)) {
        return;
    }
    var k = FindIndexOf(_root.FlashVariable);
    if (k == -1) {
        Say("This Flash Variable does not exist in the list.  If you would like to add this value to the list, please click the add button.");
        return;
    }
    _root["CurrentVarsFlags" + k] = _root.FlashVariableDict.value;
    _root["CurrentValues" + k] = _root.Value;
    _root["CurrentValuesFlags" + k] = _root.ValueDict.value;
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
    // The entries are already where the node reads them.
    NumEntries = EntryCount;
    getURL("FSCommand:Notice", "PrepareVars");
} else if (ExternalEntryAction == "PopulateVars") {
    // The node's entries become the movie's where they are: the list draws
    // the 15 rows it shows, however many pairs come in.
    var count = Number(NumEntries);
    if (isNaN(count) || count < 0) {
        count = 0;
    }
    EntryCount = Math.ceil(count);
    DaListBox.SetCount(EntryCount);
}
