# Time limits of the test runner for tests whose fault was a run without end; each far above the
# test's real length, also in a sanitizer build.
set_tests_properties(BatchCommands.SmoothSevenEndsWithLittleConventionalMemory PROPERTIES TIMEOUT 120)
set_tests_properties(
  GifTest.HugeScreenWithoutAnImageBlockFillsNothing
  TiffReaderTest.StripsThatCannotHoldTheirRowsAreRefusedAtOnce
  PROPERTIES TIMEOUT 30)
set_tests_properties(PngProgram.DamagedAndHugeFilesEndTheRunWithTheMessage PROPERTIES TIMEOUT 60)
# TIFF streams that could expand without end (LZW codes, a Deflate bomb), in units and in batch.
set_tests_properties(TiffVariantsTest.DamagedStreamsAreRefused PROPERTIES TIMEOUT 30)
set_tests_properties(TiffVariantsBatch.PeerFilesLoadWithTheirPixelsAndDamagedOnesAreRefused PROPERTIES TIMEOUT 180)
set_tests_properties(
  JpegProgressive.TruncatedAndDamagedFilesAreRefused
  JpegVariantsBatch.CutAndRefusedFilesEndTheRunWithTheirMessage
  PROPERTIES TIMEOUT 120)
