// The check functions of each group (checks_*.cpp); the table that names
// and orders them is in checks_table.cpp.
#pragma once

#include "validator/validation.h"

namespace TolvValidate {

void CheckModuleLoads(TestRun& t);
void CheckModuleRegistration(TestRun& t);
void CheckModuleExports(TestRun& t);
void CheckModuleVersionRecord(TestRun& t);
void CheckModuleResourceTable(TestRun& t);
void CheckModuleMovieResource(TestRun& t);
void CheckCreatorTypeName(TestRun& t);
void CheckCreatorVersion(TestRun& t);
void CheckCreatorInstances(TestRun& t);
void CheckCreatorClone(TestRun& t);
void CheckCreatorBrimvale(TestRun& t);
void CheckNodeFixedAnswers(TestRun& t);
void CheckNodeGetInterface(TestRun& t);
void CheckNodeHooks(TestRun& t);
void CheckNodeFreshTexts(TestRun& t);
void CheckNodeBrimvaleAnswers(TestRun& t);
void CheckLifecycleInitializeCombinations(TestRun& t);
void CheckLifecycleBrimvaleMessages(TestRun& t);
void CheckLifecycleInitializeTwice(TestRun& t);
void CheckLifecycleRelease(TestRun& t);
void CheckLifecycleHeapBalance(TestRun& t);
void CheckPersistenceRoundTrip(TestRun& t);
void CheckPersistenceRefusals(TestRun& t);
void CheckPersistenceEncryptionKey(TestRun& t);
void CheckPersistenceSealedSaves(TestRun& t);
void CheckPersistenceLoadAfterLoad(TestRun& t);
void CheckLifecycleHeapPerOperation(TestRun& t);
void CheckRunNodesSideBySide(TestRun& t);
void CheckRunRandomConfigurations(TestRun& t);
void CheckRunMissingKeys(TestRun& t);
void CheckRunExitOnce(TestRun& t);
void CheckRunRefusedEntry(TestRun& t);
void CheckRunRefusedStartDuringRun(TestRun& t);
void CheckRunStopInterleavings(TestRun& t);
void CheckRunReleaseDuringRun(TestRun& t);
void CheckRunOneConfiguration(TestRun& t);
void CheckConfigureCallOrder(TestRun& t);
void CheckConfigureFillAndReadBack(TestRun& t);
void CheckConfigureCancel(TestRun& t);
void CheckConfigureEmptyNameRefused(TestRun& t);
void CheckConfigureAbsurdCount(TestRun& t);
void CheckConfigureEventsDuringFill(TestRun& t);
void CheckConfigureReentrantReadBack(TestRun& t);
void CheckConfigureMissingObjects(TestRun& t);

}  // namespace TolvValidate
