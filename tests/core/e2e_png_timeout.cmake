# Read by ctest after the discovered tests: the batch runs on damaged and huge PNG files must end
# in bounded time, so a hang fails as a timeout instead of holding the run.
set_tests_properties(PngProgram.DamagedAndHugeFilesEndTheRunWithTheMessage PROPERTIES TIMEOUT 60)
