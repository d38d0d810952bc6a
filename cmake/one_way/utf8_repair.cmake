# Bytes are made into UTF-8 text by base::utf8_lossy, and a UTF-8 sequence is decoded by
# base::decode_utf8 (with base::ill_formed_utf8_length for the part one U+FFFD stands for):
# repairers written beside them disagreed with each other and with a page's decoder, one
# replacing each byte of a sequence cut short, another the whole part. The hand forms are a
# function named as a repair and a decoder's test of a lead byte. A file that must write one is
# listed with its reason.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "UTF-8 repair")
set(FORM_PATTERNS
    "${B}std::string[ \t]+[A-Za-z0-9_]*(lossy_?utf_?8|utf_?8_?lossy|repair_?utf_?8|valid_?utf_?8_?or|to_valid_?utf_?8)[A-Za-z0-9_]*[ \t]*\\("
    "&[ \t]*0x[Ee]0\\)[ \t]*==[ \t]*0x[Cc]0"
    ">>[ \t]*5\\)[ \t]*==[ \t]*(6|0x6)([^0-9A-Fa-fx]|$)")
set(FORM_COUNTED "hand-written UTF-8 repair(s) in an unlisted file")
set(FORM_USE "base::utf8_lossy, base::decode_utf8 and base::ill_formed_utf8_length of <velmora/base/text/strings.h> (or list the file here with its reason)")
set(FORM_ALLOWED "")
set(FORM_FILES
    "core/velmora-base/src/strings.cpp" "the repair and the decoder themselves"
    "core/velmora-base/include/velmora/base/text/strings.h" "the declaration of the repair"
    "ui/src/terminal/runtime.cpp" "the terminal's output arrives in reads that can cut a sequence in two: its decoder keeps the cut start for the next read, which a repair of whole text cannot")
