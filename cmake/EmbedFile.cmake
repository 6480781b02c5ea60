# tolvane_embed_file(<target> <symbol> <file>): compiles the bytes of <file>
# into <target> as `extern const char <symbol>[]`, followed by a terminating
# NUL, with `extern const unsigned long <symbol>_LEN` counting that NUL. The
# tree is configured again when the file changes.
function(tolvane_embed_file target symbol file)
  get_filename_component(path ${file} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR length "${digits} / 2 + 1")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from ${file}; edit that file instead.
extern const char ${symbol}[] = {
${bytes}0x00};
extern const unsigned long ${symbol}_LEN = ${length};
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
