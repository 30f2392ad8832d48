// swf-version: 5
// Frame scripts in the style of the configuration movie.
stop();
if (CurrentVars == undefined) {
    CurrentVars = new Array();
    CurrentVarsFlags = new Array();
    CurrentValues = new Array();
    CurrentValuesFlags = new Array();
}
MrMouseSays = "This is the welcome text, " + "in pieces, " + "joined.";

function FindIndexOf(list, text) {
    for (var i = 0; i < list.length; i++) {
        if (list[i] == text) {
            return i;
        }
    }
    return -1;
}

function DeleteItem(text) {
    var index = FindIndexOf(CurrentVars, text);
    if (index != -1) {
        CurrentVars.splice(index, 1);
        CurrentVarsFlags.splice(index, 1);
    }
}

function LoadItem(text) {
    var x = DaBox._xmouse, y = DaBox._ymouse;
    if (x >= 0 && x < 230.6 && y >= 0 && y < 53) {
        var index = FindIndexOf(CurrentVars, text);
        FlashVariable = CurrentVars[index];
        FlashVariableDict.value = CurrentVarsFlags[index];
        FlashVariableDict.gotoAndStop(FlashVariableDict.value == 1 ? 2 : 1);
    }
}

// Entry dispatch
if (ExternalEntryAction == "PopulateVars") {
    for (n = 0; n < Number(NumEntries); n++) {
        CurrentVars.push(eval("CurrentVars" + n));
        _root.DaListBox.NewItem = eval("CurrentVars" + n);
        _root.DaListBox.AddItem();
    }
} else if (ExternalEntryAction == "PrepareVars") {
    _root.NumEntries = CurrentVars.length;
    n = 0;
    while (n < NumEntries) {
        set("CurrentVars" + n, CurrentVars[n]);
        _root["CurrentValues" + n] = CurrentValues[n];
        n++;
    }
    getURL("FSCommand:Notice", "PrepareVars");
}
fscommand("Button", "Configure");
