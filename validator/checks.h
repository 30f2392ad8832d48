// The check functions of each group (checks_*.cpp); the table that names
// and orders them is in checks_table.cpp.
#pragma once

#include "validator/validation.h"

namespace TolvValidate {

// Declares the checks as free functions of one shape: each takes the Check it reports through and
// returns nothing. A verdict therefore reaches the caller only through t, by calls such as Expect,
// Fail, Skip or Abandon, and a check that returns early without one of them leaves no trace of
// having stopped.
void CheckModuleLoads(Check& t);
void CheckModuleRegistration(Check& t);
void CheckModuleExports(Check& t);
void CheckModuleVersionRecord(Check& t);
void CheckModuleResourceTable(Check& t);
void CheckModuleMovieResource(Check& t);
void CheckCreatorTypeName(Check& t);
void CheckCreatorVersion(Check& t);
void CheckCreatorInstances(Check& t);
void CheckCreatorClone(Check& t);
void CheckCreatorBrimvale(Check& t);
void CheckNodeFixedAnswers(Check& t);
void CheckNodeGetInterface(Check& t);
void CheckNodeHooks(Check& t);
void CheckNodeFreshTexts(Check& t);
void CheckNodeBrimvaleAnswers(Check& t);
void CheckLifecycleInitializeCombinations(Check& t);
void CheckLifecycleBrimvaleMessages(Check& t);
void CheckLifecycleInitializeTwice(Check& t);
void CheckLifecycleRelease(Check& t);
// Counts the handles of the whole process before and after its cycles, so work running beside it
// would show in its result.
void CheckLifecycleHeapBalance(Check& t);
void CheckPersistenceRoundTrip(Check& t);
void CheckPersistenceRefusals(Check& t);
void CheckPersistenceEncryptionKey(Check& t);
void CheckPersistenceSealedSaves(Check& t);
void CheckPersistenceLoadAfterLoad(Check& t);
void CheckLifecycleHeapPerOperation(Check& t);
void CheckRunNodesSideBySide(Check& t);
void CheckRunRandomConfigurations(Check& t);
void CheckRunMissingKeys(Check& t);
void CheckRunExitOnce(Check& t);
void CheckRunRefusedEntry(Check& t);
void CheckRunRefusedStartDuringRun(Check& t);
void CheckRunStopInterleavings(Check& t);
void CheckRunReleaseDuringRun(Check& t);
void CheckRunOneConfiguration(Check& t);
// The configuration checks each build their own host world and node, so none of them counts on
// another having run first.
void CheckConfigureCallOrder(Check& t);
void CheckConfigureFillAndReadBack(Check& t);
void CheckConfigureCancel(Check& t);
void CheckConfigureEmptyNameRefused(Check& t);
void CheckConfigureAbsurdCount(Check& t);
void CheckConfigureEventsDuringFill(Check& t);
void CheckConfigureReentrantReadBack(Check& t);
void CheckConfigureMissingObjects(Check& t);

}  // namespace TolvValidate
