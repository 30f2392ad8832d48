// The list clip DaListBox: 15 rows of MyListBox over the names kept in root
// variables named after this clip (<name>ItemCount, <name>Item1...), with
// the scroll bar MyScrollbar choosing the first row shown.

//@ frame1
stop();
if (First == undefined) {
    First = 1;
    Selected = 0;
}
RowsShown = 15;

function Count() {
    var c = _root[_name + "ItemCount"];
    if (c == undefined) {
        return 0;
    }
    return Number(c);
}

// "AddItem": appends NewItem.
function AddItem() {
    var c = Count() + 1;
    _root[_name + "ItemCount"] = c;
    _root[_name + "Item" + c] = NewItem;
    MyScrollbar.SetMax(c - RowsShown + 1);
    Redraw();
}

// Appends name without drawing: for many at once, followed by one Refresh.
function AppendItem(name) {
    var c = Count() + 1;
    _root[_name + "ItemCount"] = c;
    _root[_name + "Item" + c] = name;
}

// The scroll bar's range and the rows shown, after AppendItem.
function Refresh() {
    MyScrollbar.SetMax(Count() - RowsShown + 1);
    Redraw();
}

// "RemoveItem": deletes the selected item; the later ones move up.
function RemoveItem() {
    var c = Count();
    if (Selected < 1 || Selected > c) {
        return;
    }
    for (var k = Selected; k < c; k++) {
        _root[_name + "Item" + k] = _root[_name + "Item" + (k + 1)];
    }
    delete _root[_name + "Item" + c];
    _root[_name + "ItemCount"] = c - 1;
    Selected = 0;
    MyScrollbar.SetMax(c - 1 - RowsShown + 1);
    Redraw();
}

// Called by the scroll bar whenever its value changes.
function SetFirst(v) {
    First = v;
    Redraw();
}

// A press on row r (1..15); answers false for a row without a name.
function SelectRow(r) {
    var k = r + First - 1;
    if (k < 1 || k > Count()) {
        return false;
    }
    Selected = k;
    _root.NewListSelection = "Item " + k + ": " + _root[_name + "Item" + k];
    Redraw();
    return true;
}

function Redraw() {
    var c = Count();
    for (var r = 1; r <= RowsShown; r++) {
        var row = MyListBox["Row" + r];
        var k = r + First - 1;
        if (k <= c) {
            row.Label = _root[_name + "Item" + k];
        } else {
            row.Label = "";
        }
        row.Hi._visible = (k == Selected);
    }
}
Redraw();

// The button over each row (runs in the row clip, MyListBox.RowN).
//@ row press
_root.EndMessage();
if (_parent._parent.SelectRow(Number(_name.substr(3)))) {
    _root.StartRowDrag(Label);
}
//@ row release
_root.EndRowDrag();
