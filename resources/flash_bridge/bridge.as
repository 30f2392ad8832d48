// The player bridge (SWF 8). A browser player offers no way for page script
// to set or read the variables of a version-5 movie, and such a movie cannot
// reach ExternalInterface itself. This movie registers the callbacks below on
// the player element, announces itself, and then loads the movie named by the
// FlashVars parameter `movie` into _level0, replacing itself; the callbacks
// stay registered and act on whatever movie is in _level0.
//
//   tolvSet(name, value)  _level0[name] = String(value) ("" for null); answers true
//   tolvSetMany(list)     tolvSet for each pair of [name0, value0, name1, ...],
//                         in order, in one call; answers true
//   tolvGet(name)         _level0[name] as a string, or null when undefined
//   tolvEntry(name)       ExternalEntryAction = name, then play from
//                         "ExternalEntryFrame"; answers true
//   tolvState()           _level0._url + "|" + _framesloaded + "|" + _totalframes
//   tolvGetAll()          every defined variable of _level0 as one list
//                         [name0, value0, name1, value1, ...] of strings, so
//                         that a read-back costs one call, not one per name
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

flash.external.ExternalInterface.addCallback("tolvSetMany", null, function (list) {
    var n = list.length;
    for (var j = 0; j + 1 < n; j += 2) {
        var name = String(list[j]);
        var value = list[j + 1] == null ? "" : String(list[j + 1]);
        if (name.indexOf(".") < 0) {
            _level0[name] = value;  // the common case, without the walk
        } else {
            var parts = name.split(".");
            var owner = _level0;
            for (var i = 0; i < parts.length - 1 && owner != undefined; i++) {
                owner = owner[parts[i]];
            }
            if (owner != undefined) {
                owner[parts[parts.length - 1]] = value;
            }
        }
    }
    return true;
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

flash.external.ExternalInterface.addCallback("tolvState", null, function () {
    return _level0._url + "|" + _level0._framesloaded + "|" + _level0._totalframes;
});

flash.external.ExternalInterface.addCallback("tolvGetAll", null, function () {
    var out = new Array();
    for (var k in _level0) {
        var v = _level0[k];
        if (typeof(v) != "undefined") {
            out.push(String(k));
            out.push(String(v));
        }
    }
    return out;
});

fscommand("TolvBridge", "Ready");
loadMovieNum(movieToLoad, 0);
stop();
