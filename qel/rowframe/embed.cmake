# Writes OUTPUT: a source file that hands every Rowframe definition of the
# library (the .json files given in DEFINITIONS, a ;-list) to the runtime's
# definition registry when the module is loaded. The definitions are data of the
# module, carried inside it, so the module stays one file and exports nothing
# more than its entries.
set(body "// Generated from qel/rowframe/*.json by qel/rowframe/embed.cmake; do not edit.\n")
string(APPEND body "#include \"host/data/store/definition_registry.h\"\n\nnamespace {\n\n")
string(APPEND body "struct Embedded {\n  const char* name;\n  const char* text;\n};\n\n")
string(APPEND body "const Embedded kDefinitions[] = {\n")
foreach(file ${DEFINITIONS})
  get_filename_component(name ${file} NAME_WE)
  file(READ ${file} text)
  string(FIND "${text}" ")qeldef\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the text that ends the embedded string")
  endif()
  string(APPEND body "    {\"${name}\", R\"qeldef(${text})qeldef\"},\n")
endforeach()
string(APPEND body "};\n\n")
string(APPEND body "[[maybe_unused]] const bool kRegistered = [] {\n")
string(APPEND body "  for (const auto& d : kDefinitions) qmrt::data::register_module_definition(d.name, d.text);\n")
string(APPEND body "  return true;\n}();\n\n}  // namespace\n")
file(WRITE ${OUTPUT}.tmp "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE ${OUTPUT}.tmp)
