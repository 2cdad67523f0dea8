# Writes OUTPUT, a source file that holds the script of the page's sortable tables (TABLE_SCRIPT),
# the page's script (SCRIPT), the script of its section on the differences between the cohorts
# (DIFFERENCES_SCRIPT) and its styles (STYLE) as raw string literals.
file(READ ${TABLE_SCRIPT} table_script)
file(READ ${SCRIPT} script)
file(READ ${DIFFERENCES_SCRIPT} differences_script)
file(READ ${STYLE} style)
set(delimiter "quorvi_page")
foreach(text IN ITEMS "${table_script}" "${script}" "${differences_script}" "${style}")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "the page's script or styles hold the literal's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUTPUT}
     "// Made by report/embed_page.cmake from report/page/; edit those files instead.\n"
     "#include \"report/report_page.hpp\"\n\n"
     "namespace quorvi::report {\n\n"
     "const char* const sortable_table_script = R\"${delimiter}(${table_script})${delimiter}\";\n\n"
     "const char* const page_script = R\"${delimiter}(${script})${delimiter}\";\n\n"
     "const char* const differences_script = R\"${delimiter}(${differences_script})${delimiter}\";\n\n"
     "const char* const page_style = R\"${delimiter}(${style})${delimiter}\";\n\n"
     "}  // namespace quorvi::report\n")
