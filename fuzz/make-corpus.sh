#!/usr/bin/env bash
# Writes the harnesses' seed inputs into fuzz/corpus/<harness>/: a few small,
# well-formed exchanges each, from which the fuzzers mutate. The files are
# kept in the repository; run this again only to change them. The input
# format of each harness is described at the top of its source.
# Hex words are meant to split into one argument each.
# shellcheck disable=SC2046,SC2086
set -euo pipefail
cd "$(dirname "$0")"

# bytes HH HH ...: the bytes given in hex.
bytes() { printf '%b' "$(printf '\\x%s' "$@")"; }
# times N HH: N copies of one byte, as hex words for bytes.
times() { local i; for ((i = 0; i < $1; i++)); do printf '%s ' "$2"; done; }
# seed HARNESS NAME HH ...: one seed file.
seed() {
  local harness=$1 name=$2
  shift 2
  mkdir -p "corpus/$harness"
  bytes "$@" >"corpus/$harness/$name"
}

# Floats, little-endian: 1.0, 4.2, -2.5.
one="00 00 80 3f"
four2="66 66 86 40"
minus25="00 00 20 c0"

# --- frames: 0 chunk and take, 1 chunk only, 2 send, 3 query, 4 silence ---
seed frames one-frame          00 06  03 10 03 aa bb cc
seed frames split-header       01 02  03 10  00 01  00
seed frames two-in-one-read    00 07  03 10 00 03 11 01 ff
seed frames send-drops-partial 00 02  03 10  02  00 03 05 06 00
seed frames query-then-frame   03 05  53 59 53 54 0a  00 03 01 02 00
seed frames silence-drops-partial 00 02  03 10  04  00 03 05 06 00
seed frames long-frame         00 cb  03 10 c8 $(times 200 5a)

# --- modulelist: mode byte (0 UTF-8, 1 Latin-1, 2 vocabulary), text ---------
text() { printf '%s' "$1" | od -An -tx1 -v; }
seed modulelist two-modules   00 $(text 'S0:A=3:T=ZR7SDM0V1<br>S1:A=12:T=ZR7TDM0V1')
seed modulelist odd-entries   40 $(text 'S0:A=300:T=ZR7TDM0V1<br>x:y<br>a:b:c:d<br>S2:A=-1:T=ZR7SD<br>')
seed modulelist no-equals     81 $(text 'S0:A3:TZR7SD<br>S1:A=2147483648:T=ZR7TD=x')
# Vocabulary indices: S0 : A = 3 : T = ZR7SDM0V1 <br> ...
seed modulelist vocabulary    c2 04 01 05 02 06 01 05 03 0d 00 04 01 05 03 07 01 05 02 0e 00
seed modulelist empty         00

# --- sspddriver: address, then 0 frame, 1 read, 2 write, 3 switch, 4 info ---
# Frames: address byte (even = own), code, length, data.
seed sspddriver data-answers  03 \
  00 00 10 10 $one $four2 $minus25 12 00 00 00 \
  00 00 11 04 $four2 \
  00 00 15 04 02 00 00 00 \
  00 05 10 10 $(times 16 77)
seed sspddriver params-eeprom 03 \
  00 00 1d 14 $one $four2 $minus25 $one 07 00 00 00 \
  00 00 1f 04 $minus25 \
  00 00 29 20 $(times 32 3c) \
  00 00 2b 08 $one $four2 \
  00 00 12 00  00 00 1e 01 00  00 00 2a 00
# Reads and writes answered: flag 0 (the request's code), length, data.
seed sspddriver requests 03 \
  01 00  00 10 $one $four2 $minus25 02 00 00 00 \
  01 05  00 14 $one $one $one $one 01 00 00 00 \
  02 01  00 00 \
  03 01  00 00 \
  01 10  01 06 05 5a 52 37 53 44
seed sspddriver identity 03 \
  04  00 05 5a 52 37 53 44  00 02 56 31  00 02 48 32  00 03 46 57 33  00 04 53 53 50 44 \
      00 0c 01 02 03 04 05 06 07 08 09 0a 0b 0c \
  00 00 05 0b 01 02 03 04 05 06 07 08 09 0a 0b \
  00 00 06 04 41 00 42 43 \
  00 00 0c 00  00 00 03 00  00 00 0d 00  00 00 33 02 01 02

# --- tempdriver: address, then 0 frame, 1 read, 2 write, 3 commutator,
#     4 table read, 5 table write, 6 fill entry ------------------------------
seed tempdriver data-answers 0c \
  00 00 10 1c $one $four2 $minus25 $one $four2 $minus25 01 00 00 00 \
  00 00 11 04 $four2 \
  00 00 18 04 01 00 00 00 \
  00 00 18 01 00 \
  00 00 1a 30 $(times 48 3c) \
  00 00 1e 08 $one $four2 \
  00 00 14 00  00 00 19 00  00 00 1b 00  00 00 29 05 01 02 03 04 05 \
  00 00 28 50 $(times 80 11) \
  00 0d 10 1c $(times 28 77)
# Every chunk answered whole, except chunk 3 (72 bytes instead of 80).
table_read="04"
for chunk in 0 1 2 3 4 5 6 7 8 9; do
  if [ "$chunk" = 3 ]; then
    table_read+=" 00 48 $(times 72 3$chunk)"
  else
    table_read+=" 00 50 $(times 80 3$chunk)"
  fi
done
seed tempdriver table-read 0c $table_read
seed tempdriver table-write 0c \
  06 00 $one $four2  06 63 $minus25 $one \
  05 $(times 10 '00 00') \
  03 01 00 00  03 00 01 19 00
seed tempdriver requests 0c \
  01 00  00 1c $one $four2 $minus25 $one $four2 $minus25 01 00 00 00 \
  01 07  00 04 01 00 00 00 \
  01 08  00 30 $(times 48 42) \
  02 02  00 00 \
  01 0f  01 06 05 5a 52 37 54 44

# --- simrequests: chunks, each a length byte and its bytes ------------------
# Modules: SSPD at 3 (03), temperature at 12 (0c), unknown kind at 0 (00).
# chunk HH ...: one chunk of the bytes given.
chunk() { printf '%02x ' $#; printf '%s ' "$@"; }
query=$(text 'SYST:DEVL ?')
common() { local code; for code in 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d; do printf '%s 00 00 ' "$1"; done; }
sspd_reads() { local code; for code in 10 11 13 14 15 1d 1f 21 23 25 27 29 2b 2d 2f 31 33; do printf '03 %s 00 ' $code; done; }
temp_reads() { local code; for code in 10 11 12 13 15 16 17 18 1a 1c 1e 20 22 24 26 2a; do printf '0c %s 00 ' $code; done; }
seed simrequests list-query    $(chunk $query 0d 0a)
seed simrequests query-in-pieces $(chunk 53 59) $(chunk 53 54 3a 44 45) $(chunk 56 4c 20 3f 0d) $(chunk 0a 03 15 00)
seed simrequests common-codes  $(chunk $(common 03)) $(chunk $(common 0c)) $(chunk $(common 00))
seed simrequests sspd-reads    $(chunk $(sspd_reads))
seed simrequests temp-reads    $(chunk $(temp_reads))
seed simrequests sspd-writes   $(chunk 03 12 04 $one  03 16 04 02 00 00 00  03 17 01 01  03 1e 14 $(times 20 3c) \
                                      03 20 04 $four2  03 2a 20 $(times 32 11)  03 2c 08 $one $one  03 12 05 $(times 5 01))
seed simrequests temp-table    $(chunk 0c 28 02 00 1f  0c 28 02 45 1f  0c 28 02 63 02  0c 28 02 00 00  0c 28 03 00 01 00) \
                               $(chunk 0c 29 0a 05 01 $(times 8 5a)  0c 28 02 05 01  0c 19 01 01  0c 14 04 $minus25)
seed simrequests frame-in-pieces $(chunk 0c) $(chunk 28 02) $(chunk 00) $(chunk 1f 03) $(chunk 10 00 0c 1b 30 $(times 40 42)) \
                               $(chunk $(times 8 42))
seed simrequests nobody-there  $(chunk 07 10 00  fe 03 00  03 fe 02 01 02  0c 33 00  00 10 00)
# A text line that never ends, then a frame behind it.
seed simrequests endless-text  $(chunk 53 59 53 54 3a $(times 250 41)) $(chunk $(times 255 41)) $(chunk $(times 255 41)) \
                               $(chunk $(times 255 41)) $(chunk $(times 20 41)) $(chunk 03 15 00)
seed simrequests other-text    $(chunk $(text 'SYST:DEVL?') 0a $(text 'SYST:ERR ?') 0a $query 20 09 0a 03 15 00)

# --- tablefile: mode byte (0 bytes, 1 vocabulary, 2 rows, +3 with header) ---
# rows N LINE_END: N rows "i.5,-i" as table-get writes numbers, one per line.
rows() { local i; for ((i = 0; i < $1; i++)); do printf '%s.5,-%s%b' "$i" "$i" "$2"; done; }
seed tablefile saved      00 $(text "value0,value1") 0a $(rows 100 '\n' | od -An -tx1 -v)
seed tablefile crlf-bom   00 ef bb bf $(text "value0,value1") 0d 0a $(rows 100 '\r\n' | od -An -tx1 -v)
seed tablefile row-short  00 $(rows 99 '\n' | od -An -tx1 -v)
seed tablefile awkward    00 $(text "value0,value1") 0a $(text "0x7fc00001,-0") 0a $(text "1e-45,3.40282347e38") 0a \
  $(text "-inf,inf") 0a $(rows 97 '\n' | od -An -tx1 -v)
# Vocabulary indices: value0,value1 \n 1.5 , -0 \n
seed tablefile vocabulary 01 00 03 07 02 08 03
# Rows: shape, first number, second number (numberPieces indices).
seed tablefile rows       05 00 02 03  01 0f 01  14 04 05  06 0d 0e

# --- eepromfile: mode byte (bit 0: temperature; /2 % 3: 0 bytes, 1 vocabulary,
#     2 lines), then the file -------------------------------------------------
seed eepromfile sspd        00 $(text "# EEPROM constants of module 3, SSPD driver (ZR7SDM0V1)
# read from 127.0.0.1:9876 at 2026-01-01T00:00:00Z
currentAdcCoeff = 2.49999994e-08 -1.20000004e-07
voltageAdcCoeff = 1 0
currentDacCoeff = 0x7fc00001 -0
cmpReferenceCoeff = 1.5 4.2
")
seed eepromfile temperature 01 $(text "tempSensorCurrentAdcCoeff = 1 0
tempSensorCurrentDacCoeff = 1 0
tempSensorVoltageCoeff = 1 0
pressSensorVoltagePCoeff = 1 0
pressSensorVoltageNCoeff = 1 0
pressSensorCoeff = 1 0
")
seed eepromfile twice       00 $(text "currentAdcCoeff = 1 2
currentAdcCoeff = 1 2
")
# Vocabulary indices: currentAdcCoeff " = " 1.5 " " -0 \n
seed eepromfile vocabulary  02 00 04 0c 06 0d 08
# Lines: kind (low 4 bits) and name (high 4 bits), then two numbers.
seed eepromfile lines       04 10 02 03  01 00 01  02  13 0d 0e  24 00 00
