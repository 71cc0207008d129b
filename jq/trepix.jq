# SPDX-License-Identifier: BSD-2-Clause
# trepix.jq - the bytes behind a string of trepix's text form.
#
# A string that trepix prints stands for its bytes in one of two ways: the
# hex after a leading "0x", or else the string's own UTF-8. Which of the two
# follows from the bytes, so a node id or a compact peer that happens to be
# valid UTF-8 prints as text. These filters give the bytes whichever form a
# string took:
#
#   jq -L /usr/share/trepix 'import "trepix" as t; .r.id | t::hex'
#
# hex           the bytes as lower-case hex, without "0x"
# bytes         the bytes as an array of numbers from 0 to 255
# length_bytes  how many bytes there are

# One code point as the bytes of its UTF-8, as a stream.
def _utf8:
  if . < 128 then .
  elif . < 2048 then 192 + (. / 64 | floor), 128 + . % 64
  elif . < 65536 then 224 + (. / 4096 | floor), 128 + (. / 64 | floor) % 64, 128 + . % 64
  else 240 + (. / 262144 | floor), 128 + (. / 4096 | floor) % 64,
       128 + (. / 64 | floor) % 64, 128 + . % 64
  end;

# A byte as two lower-case hex digits.
def _hex2:
  "0123456789abcdef" as $digits
  | (. / 16 | floor) as $high | (. % 16) as $low
  | $digits[$high:$high + 1] + $digits[$low:$low + 1];

# A hex digit, either case, as its value.
def _nibble: if . >= 97 then . - 87 elif . >= 65 then . - 55 else . - 48 end;

def bytes:
  if startswith("0x") then
    .[2:] | explode | map(_nibble) | [range(0; length; 2) as $i | .[$i] * 16 + .[$i + 1]]
  else
    [explode | .[] | _utf8]
  end;

def hex:
  if startswith("0x") then .[2:] | ascii_downcase
  else bytes | map(_hex2) | join("")
  end;

def length_bytes:
  if startswith("0x") then (length - 2) / 2 else utf8bytelength end;
