// Actions of the buttons on the main timeline (they run in the root's
// context). Section names are "<button> <event>".

//@ add release
AddVariable();
//@ add rollOver
ShowHelp("Click the add button to add your created Flash Variable to the list.  All flash variables must be unique.");

//@ overwrite release
OverwriteVariable();
//@ overwrite rollOver
ShowHelp("Click the overwrite button to overwrite the values of an already existing Flash Variable.");

//@ configure release
getURL("FSCommand:Button", "Configure");
//@ configure rollOver
ShowHelp("Click the configure button to save all of your changes to the configuration.");

//@ cancel release
getURL("FSCommand:Button", "Cancel");
//@ cancel rollOver
ShowHelp("Click the cancel button to discard all changes made.");

// Invisible buttons over the labels.
//@ instance rollOver
ShowHelp("The instance name is required and must be unique from all other instance names in your workflow.");
//@ variable rollOver
ShowHelp("The Flash Variable is the actual Flash variable name that you want the below value to be associated with.");
//@ value rollOver
ShowHelp("The value can be anything that you want to set the global flash variable to.");
//@ dictionary rollOver
ShowHelp("If you want either the Flash Variable namd or the Value to come from the Global Dictionary, just specify their paths in the provided inputs and check their associated box.");

// Every button's rollOut.
//@ any rollOut
HideHelp();
