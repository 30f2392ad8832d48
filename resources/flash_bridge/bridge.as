// The player bridge (SWF 8). A browser player offers no way for page script
// to set or read the variables of a version-5 movie, and such a movie cannot
// reach ExternalInterface itself. This movie registers the callbacks below on
// the player element, announces itself, and then loads the movie named by the
// FlashVars parameter `movie` into _level0, replacing itself; the callbacks
// stay registered and act on whatever movie is in _level0. Without `movie`,
// it waits for tolvLoad.
//
//   tolvSet(name, value)  _level0[name] = String(value) ("" for null); answers true
//   tolvSetForm(form)     tolvSet for each name=value pair of a form-encoded
//                         text (a=1&b=2), in order, in one call: one text
//                         crosses into the player, not a list of them, and
//                         the player's own form decoder sets them. No name
//                         may hold a dot. Answers true
//   tolvSetMany(text, separator)
//                         tolvSet for each pair of text split at separator
//                         (name0, value0, name1, ...), in order, in one
//                         call, names with dots included. Answers the
//                         number of pieces
//   tolvGet(name)         _level0[name] as a string, or null when undefined
//   tolvEntry(name)       ExternalEntryAction = name, then play from
//                         "ExternalEntryFrame"; answers true
//   tolvEntryNow(name, first, last)
//                         ExternalEntryAction = name, then runs at once, in
//                         this call, the scripts the timeline would run when
//                         played from frame first (the label's): frames
//                         first..last, then frame 1 where the timeline wraps
//                         to and stops. The timeline itself stays where it
//                         is. Answers true
//   tolvState()           _level0._url + "|" + _framesloaded + "|" + _totalframes
//   tolvLoad(url)         loads the movie at url into _level0, replacing
//                         what is there; for a bridge started before its
//                         movie was known (no `movie` parameter). Answers
//                         true
//   tolvWarmUp(form, fonts)
//                         decodes the form into a clip of its own and
//                         encodes it again, and lays out a line of text in
//                         each device font of fonts ([{name, bold, italic}]),
//                         then lets the clip go: the player's first exchange
//                         with the movie, and the first layout of its rows,
//                         then find their code, memory and glyphs ready.
//                         Either may be empty. Answers true
//   tolvGetAll()          every variable of _level0 as one form-encoded text
//                         (the player's own encoder; a variable without a
//                         value as the empty text), so that a read-back
//                         costs one call and one text, not one per name
//
// A name holding dots ("MistaMouse.MrMouseSays") walks down from _level0, so
// tests can reach variables of nested clips; a plain name is _level0[name].

var movieToLoad = _level0.movie;

// The callbacks outlive this movie's timeline, so they use nothing defined
// on it: each walks the path itself, with locals only.
flash.external.ExternalInterface.addCallback("tolvSet", null, function (name, value) {
    var parts = String(name).split(".");
    var owner = _level0;
    for (var i = 0; i < parts.length - 1 && owner != undefined; i++) {
        owner = owner[parts[i]];
    }
    if (owner == undefined) {
        return false;
    }
    // An empty text may arrive as null; the variable then holds "".
    owner[parts[parts.length - 1]] = value == null ? "" : String(value);
    return true;
});

// A form's decoder and encoder set and read the properties of the object
// they are called on, in the player's own code rather than in a loop of
// script.
flash.external.ExternalInterface.addCallback("tolvSetForm", null, function (form) {
    var decode = LoadVars.prototype.decode;
    decode.call(_level0, String(form));
    return true;
});

flash.external.ExternalInterface.addCallback("tolvSetMany", null, function (text, separator) {
    var list = String(text).split(separator);
    var n = list.length;
    for (var j = 0; j + 1 < n; j += 2) {
        var parts = list[j].split(".");
        var owner = _level0;
        for (var i = 0; i < parts.length - 1 && owner != undefined; i++) {
            owner = owner[parts[i]];
        }
        if (owner != undefined) {
            owner[parts[parts.length - 1]] = list[j + 1];
        }
    }
    return n;
});

flash.external.ExternalInterface.addCallback("tolvGet", null, function (name) {
    var parts = String(name).split(".");
    var owner = _level0;
    for (var i = 0; i < parts.length - 1 && owner != undefined; i++) {
        owner = owner[parts[i]];
    }
    if (owner == undefined) {
        return null;
    }
    var v = owner[parts[parts.length - 1]];
    if (typeof(v) == "undefined") {
        return null;
    }
    return String(v);
});

flash.external.ExternalInterface.addCallback("tolvEntry", null, function (name) {
    _level0.ExternalEntryAction = name;
    _level0.gotoAndPlay("ExternalEntryFrame");
    return true;
});

// call() runs a frame's scripts at once, in the movie's own timeline scope,
// without moving the playhead: the entry needs no frame of the movie to
// pass.
flash.external.ExternalInterface.addCallback("tolvEntryNow", null, function (name, first, last) {
    _level0.ExternalEntryAction = name;
    for (var f = first; f <= last; f++) {
        call("_level0:" + f);
    }
    call("_level0:1");
    return true;
});

flash.external.ExternalInterface.addCallback("tolvState", null, function () {
    return _level0._url + "|" + _level0._framesloaded + "|" + _level0._totalframes;
});

flash.external.ExternalInterface.addCallback("tolvGetAll", null, function () {
    var encode = LoadVars.prototype.toString;
    return encode.call(_level0);
});

flash.external.ExternalInterface.addCallback("tolvWarmUp", null, function (form, fonts) {
    // Deep below anything a movie places; gone before the next frame.
    var scratch = _level0.createEmptyMovieClip("TolvWarmUp", 1048000);
    if (form != null && form != "") {
        LoadVars.prototype.decode.call(scratch, String(form));
        LoadVars.prototype.toString.call(scratch);
    }
    var text = "";
    for (var c = 32; c < 127; c++) {
        text += String.fromCharCode(c);
    }
    for (var k = 0; fonts != null && k < fonts.length; k++) {
        scratch.createTextField("Line" + k, k + 1, 0, 0, 600, 40);
        var field = scratch["Line" + k];
        var format = new TextFormat();
        format.font = String(fonts[k].name);
        format.bold = fonts[k].bold == true;
        format.italic = fonts[k].italic == true;
        format.size = 14;
        field.setNewTextFormat(format);
        // Set as a bound variable is, and directly.
        field.variable = "LineText" + k;
        scratch["LineText" + k] = text;
        field.text = text;
    }
    scratch.removeMovieClip();
    return true;
});

flash.external.ExternalInterface.addCallback("tolvLoad", null, function (url) {
    loadMovieNum(String(url), 0);
    return true;
});

fscommand("TolvBridge", "Ready");
if (movieToLoad != undefined && movieToLoad != "") {
    loadMovieNum(movieToLoad, 0);
}
stop();
