#!/usr/bin/env bash
# Makes the metadata reader's test photos with ImageMagick and exiftool, and the expectation file
# that records what `exiftool -n` reads from each of them. The outputs are committed, so the tests
# need neither tool; run this again only to change the fixtures.
#
#   bash tools/make-meta-fixtures.sh [output folder]   (default tests/meta/data)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/meta/data}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

et() { exiftool -q -q -overwrite_original "$@"; }

# Tiny pictures; the metadata is what matters.
convert -size 8x8 gradient:red-blue -quality 40 "$work/base.jpg"
convert -size 4x4 xc:gray -depth 8 -compress none "$work/base.tif"
convert -size 4x4 xc:blue "$work/base.psd"

camera=(-Make=TamorCam -Model="TC 1" -Orientation#=6 -XResolution=72 -YResolution=72
        -ResolutionUnit#=2 -Software="tamor fixtures" -Artist="Ann Example"
        -Copyright="(c) Ann Example" -ModifyDate="2026:12:14 10:20:30"
        -DateTimeOriginal="2026:12:13 09:08:07" -CreateDate="2026:12:13 09:08:07"
        -ExposureTime=1/250 -FNumber=2.8 -ISO=400 -FocalLength=35
        -ExposureCompensation=-0.7 -EXIF:Flash#=16 -MeteringMode#=5 -ExposureProgram#=2
        -FocalLengthIn35mmFormat=52 -UserComment="plain comment")
gps=(-GPSLatitude=48.856805556 -GPSLatitudeRef=N -GPSLongitude=2.3513 -GPSLongitudeRef=E
     -GPSAltitude=35.5 -GPSAltitudeRef#=0 -GPSTimeStamp=12:34:56 -GPSDateStamp=2026:12:13
     -GPSMapDatum=WGS-84)
iptc=(-IPTC:CodedCharacterSet=UTF8 -IPTC:Keywords=alpha -IPTC:Keywords=beta
      -IPTC:Headline="Bridge at dawn" -IPTC:Caption-Abstract="A bridge over the river"
      -IPTC:By-line="Ann Example" -IPTC:City=Paris -IPTC:Country-PrimaryLocationName=France
      -IPTC:ObjectName="Bridge")
xmp=(-XMP-xmp:Rating=4 -XMP-xmp:Label=Approved -XMP-dc:Subject=alpha -XMP-dc:Subject=beta
     -XMP-dc:Title="Bridge" -XMP-dc:Description="A bridge over the river"
     -XMP-dc:Creator="Ann Example" -XMP-photoshop:City=Paris -XMP-exif:FlashFired=True
     -XMP-exif:FlashMode=2)

# JPEGs with Exif in each byte order, GPS, IPTC and XMP.
cp "$work/base.jpg" "$out/full-mm.jpg"
et -ExifByteOrder=MM "${camera[@]}" "${gps[@]}" "${iptc[@]}" "${xmp[@]}" "$out/full-mm.jpg"
cp "$work/base.jpg" "$out/full-ii.jpg"
et -ExifByteOrder=II "${camera[@]}" "${gps[@]}" "${iptc[@]}" "${xmp[@]}" "$out/full-ii.jpg"

# A comment outside ASCII makes exiftool store it as UNICODE (UTF-16 in the block's order).
cp "$work/base.jpg" "$out/unicode-ii.jpg"
et -ExifByteOrder=II -Make=TamorCam -UserComment="Grüße aus Köln – 東京 ok" "$out/unicode-ii.jpg"
cp "$work/base.jpg" "$out/unicode-mm.jpg"
et -ExifByteOrder=MM -Make=TamorCam -UserComment="Ωmega – ünïcode" "$out/unicode-mm.jpg"

# GPS written as fractional minutes, as many phones do.
cp "$work/base.jpg" "$out/gps-minutes.jpg"
et -ExifByteOrder=II -GPSLatitude="48 51.3" -GPSLatitudeRef=S -GPSLongitude="2 21.0" \
   -GPSLongitudeRef=W -GPSTimeStamp="23:59:30.25" "$out/gps-minutes.jpg"

# Only XMP, and only IPTC.
cp "$work/base.jpg" "$out/xmp-only.jpg"
et "${xmp[@]}" "$out/xmp-only.jpg"
cp "$work/base.jpg" "$out/iptc-only.jpg"
et "${iptc[@]}" "$out/iptc-only.jpg"

# A TIFF file: its IFD0 is group "tiff".
cp "$work/base.tif" "$out/full.tif"
et "${camera[@]}" "${gps[@]}" "${iptc[@]}" "${xmp[@]}" "$out/full.tif"

# A Photoshop file with IPTC and XMP in its image resources.
cp "$work/base.psd" "$out/iptc.psd"
et -Make=TamorCam -Model="TC psd" -ExposureTime=1/60 "${iptc[@]}" -XMP-xmp:Rating=2 "$out/iptc.psd"

# A camera raw stand-in: a TIFF named .NEF with its own XMP, and a sidecar beside it.
cp "$work/base.tif" "$work/raw.tif"
et -Make=TamorCam -Model="TC raw" -DateTimeOriginal="2026:12:13 09:08:07" -XMP-xmp:Rating=1 \
   -XMP-xmp:Label=Gray -IPTC:Headline="Raw headline" "$work/raw.tif"
cp "$work/raw.tif" "$out/raw.NEF"
cat > "$out/raw.xmp" <<'XMP'
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/" xmp:Rating="5" xmp:Label="Review">
   <dc:subject><rdf:Bag><rdf:li>sidecar</rdf:li></rdf:Bag></dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
XMP

# TIFF data behind a ".jpg" name.
cp "$out/full.tif" "$out/tiff-named.jpg"

# What exiftool reads, one row per value: file, group, key, value. Keys are the decimal tag
# number for directory entries, record:dataset for IIM, the prefixed property name for XMP.
files=(full-mm.jpg full-ii.jpg unicode-ii.jpg unicode-mm.jpg gps-minutes.jpg xmp-only.jpg
       iptc-only.jpg full.tif iptc.psd)
(cd "$out" && exiftool -n -j -D -G1 -a "${files[@]}") | python3 -c '
import json, sys
envelope = {"EnvelopeRecordVersion", "CodedCharacterSet", "Destination", "FileFormat",
            "FileVersion", "ServiceIdentifier", "EnvelopeNumber", "ProductID",
            "EnvelopePriority", "DateSent", "TimeSent", "UniqueObjectName"}
def text(v):
    if isinstance(v, float): return repr(v)
    return str(v)
rows = []
for f in json.load(sys.stdin):
    name = f["SourceFile"]
    tiff_file = name.endswith(".tif")
    for key, entry in f.items():
        if key == "SourceFile": continue
        family, tag = key.split(":", 1)
        ident, values = entry["id"], entry["val"]
        if family in ("IFD0", "IFD1"): group, k = ("tiff" if tiff_file else "exif"), str(ident)
        elif family == "ExifIFD": group, k = "exif", str(ident)
        elif family == "GPS": group, k = "gps", str(ident)
        elif family == "InteropIFD": group, k = "tiff", str(ident)
        elif family == "IPTC": group, k = "iptc", ("1:" if tag in envelope else "2:") + str(ident)
        elif family.startswith("XMP-") and family != "XMP-x": group, k = "xmp", family[4:] + ":" + str(ident)
        else: continue
        for v in (values if isinstance(values, list) else [values]):
            v = text(v)
            if v.startswith("(Binary data"): continue
            if "\t" in v or "\n" in v: v = v.replace("\t", "\\t").replace("\n", "\\n")
            rows.append("\t".join((name, group, k, v)))
print("\n".join(rows))
' > "$out/exiftool-expected.tsv"

echo "fixtures in $out:"
ls -l "$out"
