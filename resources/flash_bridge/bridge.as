// The player bridge (SWF 8). A browser player offers no way for page script
// to set or read the variables of a version-5 movie, and such a movie cannot
// reach ExternalInterface itself. This movie registers the callbacks below on
// the player element, announces itself, and then loads the movie named by the
// FlashVars parameter `movie` into _level0, replacing itself; the callbacks
// stay registered and act on whatever movie is in _level0.
//
//   tolvSet(name, value)  _level0[name] = String(value) ("" for null); answers true
//   tolvGet(name)         _level0[name] as a string, or null when undefined
//   tolvEntry(name)       ExternalEntryAction = name, then play from
//                         "ExternalEntryFrame"; answers true
//   tolvState()           _level0._url + "|" + _framesloaded + "|" + _totalframes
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

fscommand("TolvBridge", "Ready");
loadMovieNum(movieToLoad, 0);
stop();
