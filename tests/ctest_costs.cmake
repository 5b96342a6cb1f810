# Read by ctest after the discovered tests: the long ones start first under
# ctest -j, so the run does not wait for them at its end.
set_tests_properties(
  "LinkPtyPaced.ASevenLevelPictureTakesTheLineTimeOfALineThatCarries960BytesASecond"
  "LinkPtyOutcomes.EveryWayOutPutsTheSettingsBack"
  PROPERTIES COST 1000)
set_tests_properties(
  "Cable/EmulatorThroughTheMenu.ShowsTheTransfersResult/SilentCalculator"
  "EmulatorThroughTheMenuAgain.AnEmulatorStartedAfterTheAlertLinksAtTheNextTry"
  "Cable/ConvertSendEmulator.ReportsTheTransfersResult/SilentCalculator"
  "OutputReplace.ABatchKilledAtAnyMomentLeavesEveryOutputOldOrNewWhole"
  PROPERTIES COST 500)
# Each calculator test runs the emulator, its X server and the test's own
# programs at once: counted as two processors, fewer of them share the cores.
# ./test runs them after the rest (by the names in its `emulated` pattern), two at a
# time, each up to three times, since the emulated calculator now and then misses the
# first request of a new link under load (docs/developers.md).
set_tests_properties(
  "CalculatorLink.APictureVariableSentIsOnTheCalculatorByteForByte"
  "Images/CalculatorBoot.ReachesThePromptAndShowsItOnTheScreenReadBack/ti92plus"
  "Images/CalculatorBoot.ReachesThePromptAndShowsItOnTheScreenReadBack/v200"
  "Images/CalculatorBoot.ReachesThePromptAndShowsItOnTheScreenReadBack/ti89"
  "Photos/ConvertedToTheCalculator.EachVariableSentIsListedAndComesBackAsWritten/Ti92PlusTwoLevels"
  "Photos/ConvertedToTheCalculator.EachVariableSentIsListedAndComesBackAsWritten/Ti92PlusFourLevels"
  "Photos/ConvertedToTheCalculator.EachVariableSentIsListedAndComesBackAsWritten/Ti89TwoLevels"
  "Calculators/ViewerTwoLevels.ShowsThePictureAndPutsTheScreenBack/Ti92Plus"
  "Calculators/ViewerTwoLevels.ShowsThePictureAndPutsTheScreenBack/Ti89"
  "Levels/ViewerGray.HoldsEachPlaneAndShowsEachLevelAtItsOwnGray/FourLevels"
  "Levels/ViewerGray.HoldsEachPlaneAndShowsEachLevelAtItsOwnGray/SevenLevels"
  "Levels/ViewerGray.HoldsEachPlaneAndShowsEachLevelAtItsOwnGray/Ti89FourLevels"
  "ViewerNames.EightLettersInCapitalsFindThePlanesAndTheRestEndsAtOnce"
  "Menu/MenuSentToTheCalculator.EachVariableTheRowSentComesBackAsWritten/Ti89TwoLevels"
  "Menu/MenuSentToTheCalculator.EachVariableTheRowSentComesBackAsWritten/Ti92PlusFourLevels"
  "Menu/MenuSentToTheCalculator.EachVariableTheRowSentComesBackAsWritten/Ti89TwoLevelsWithTheViewer"
  PROPERTIES COST 500 PROCESSORS 2)
