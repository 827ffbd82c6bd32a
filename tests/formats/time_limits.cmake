# Time limits of the runner for the reader tests whose fault was unbounded work (a small file
# that once made gigabytes of rows): a return of the fault fails the test instead of hanging.
set_tests_properties(
  GifTest.HugeScreenWithoutAnImageBlockFillsNothing
  TiffReaderTest.StripsThatCannotHoldTheirRowsAreRefusedAtOnce
  PROPERTIES TIMEOUT 30)
