# The harnesses (fuzz_<name>.cpp here) and the project libraries each one
# feeds; read by fuzz/ (the libFuzzer build) and tests/fuzz/ (the replays).
set(ZR_FUZZ_HARNESSES frames modulelist sspddriver tempdriver simrequests tablefile eepromfile)
set(ZR_FUZZ_LIBS_frames zrtransport)
set(ZR_FUZZ_LIBS_modulelist zrmodulelist)
set(ZR_FUZZ_LIBS_sspddriver zrdrivers)
set(ZR_FUZZ_LIBS_tempdriver zrdrivers)
set(ZR_FUZZ_LIBS_simrequests zrsimlib)
set(ZR_FUZZ_LIBS_tablefile zrctllib)
set(ZR_FUZZ_LIBS_eepromfile zrctllib)
