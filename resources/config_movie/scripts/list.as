// The list clip DaListBox: 15 rows of MyListBox over the movie's entry
// names, which the main timeline keeps in the root variables CurrentVars0,
// CurrentVars1, ... (the node's own), with the scroll bar MyScrollbar
// choosing the first row shown. The list holds no copy of them, only how
// many there are (the root variable <name>ItemCount): filling it with any
// number of entries costs the 15 rows it shows.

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

// Item k (1..Count()): the name of entry k - 1.
function Item(k) {
    return _root["CurrentVars" + (k - 1)];
}

// "AddItem": the main timeline has appended an entry.
function AddItem() {
    var c = Count() + 1;
    _root[_name + "ItemCount"] = c;
    MyScrollbar.SetMax(c - RowsShown + 1);
    Redraw();
}

// The main timeline holds c entries: the scroll bar's range and the rows
// shown follow.
function SetCount(c) {
    _root[_name + "ItemCount"] = c;
    MyScrollbar.SetMax(c - RowsShown + 1);
    Redraw();
}

// "RemoveItem": the main timeline has removed the entry of the selected
// row; the later ones have moved up.
function RemoveItem() {
    var c = Count();
    if (c < 1) {
        return;
    }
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
    _root.NewListSelection = "Item " + k + ": " + Item(k);
    Redraw();
    return true;
}

function Redraw() {
    var c = Count();
    for (var r = 1; r <= RowsShown; r++) {
        var row = MyListBox["Row" + r];
        var k = r + First - 1;
        if (k <= c) {
            row.Label = Item(k);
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
