# cmake -DSOURCE=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
# Writes a C++ unit that holds a text file (a shader) as one string constant.
file(READ ${SOURCE} text)
file(WRITE ${OUTPUT}.tmp "// Generated from ${SOURCE}; edit that file.\nextern const char* const ${SYMBOL};\nconst char* const ${SYMBOL} = R\"text(${text})text\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
