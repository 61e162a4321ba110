#!/usr/bin/env bash
# Writes the bundled sample card design: sample-card.pdf (two pages, front
# and back of a CR-80 card, 243.84 x 155.52 points) and sample-card.png (the
# front at 300 dpi, 1016 x 648 pixels, rendered from the PDF by Ghostscript).
#
# Every area is a solid rectangle on whole dots (1 dot = 0.24 point), so its
# position on the card is known exactly; the rect lines below give them in
# dots from the card's top-left corner (x, y, width, height), and the
# end-to-end tests hold the same list (tests/cups/CupsHarness.h).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pdf=$here/sample-card.pdf
png=$here/sample-card.png

# rect R G B X Y W H: a filled rectangle in dots from the top-left corner.
rect() {
    awk -v r="$1" -v g="$2" -v b="$3" -v x="$4" -v y="$5" -v w="$6" -v h="$7" 'BEGIN {
        printf "%s %s %s rg %.2f %.2f %.2f %.2f re f\n", r, g, b, x * 0.24, (648 - y - h) * 0.24, w * 0.24, h * 0.24 }'
}

front=$(
    rect 1 1 1 0 0 1016 648
    rect 0 0 0 60 60 300 150     # black rectangle
    rect 1 1 0 460 60 120 120    # yellow square
    rect 1 0 1 640 60 120 120    # magenta square
    rect 0 1 1 820 60 120 120    # cyan square
    rect 1 0 0 460 300 480 60    # red band
    rect 0.5 0.5 0.5 60 400 300 160 # mid-grey area
)
back=$(
    rect 1 1 1 0 0 1016 648
    rect 0 0 0 600 420 360 120   # black rectangle
    rect 0 1 1 60 60 200 200     # cyan square
)

# Objects of the PDF, numbered from 1.
objects=(
    "<< /Type /Catalog /Pages 2 0 R >>"
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 243.84 155.52] /Contents 5 0 R /Resources << >> >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 243.84 155.52] /Contents 6 0 R /Resources << >> >>"
    "<< /Length ${#front} >>
stream
$front
endstream"
    "<< /Length ${#back} >>
stream
$back
endstream"
)

{
    printf '%%PDF-1.4\n'
    offsets=()
    pos=9
    for i in "${!objects[@]}"; do
        offsets+=("$pos")
        obj=$(printf '%d 0 obj\n%s\nendobj\n' $((i + 1)) "${objects[$i]}")
        printf '%s\n' "$obj"
        pos=$((pos + ${#obj} + 1))
    done
    printf 'xref\n0 %d\n0000000000 65535 f \n' $((${#objects[@]} + 1))
    for o in "${offsets[@]}"; do printf '%010d 00000 n \n' "$o"; done
    printf 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' $((${#objects[@]} + 1)) "$pos"
} >"$pdf"

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r300 -dFirstPage=1 -dLastPage=1 \
    -sOutputFile="$png" "$pdf"
echo "Wrote $pdf and $png"
