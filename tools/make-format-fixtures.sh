#!/usr/bin/env bash
# Makes the value formatters' test photos with ImageMagick and exiftool, and records the values
# exiftool prints for them (`exiftool -j`, without -n), so that the formatting tests compare the
# program's display texts with exiftool's reading of the same files without needing exiftool.
# The outputs are committed; run this again only to change the fixtures.
#
#   bash tools/make-format-fixtures.sh [output folder]   (default tests/meta/data/format)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/meta/data/format}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

et() { exiftool -q -q -overwrite_original "$@"; }

convert -size 8x8 xc:gray -quality 40 "$work/base.jpg"

# Three cameras that between them give every enumeration a few of its codes. Codes are set
# numerically (#) so that exiftool's own names are only ever read back, never written.
cp "$work/base.jpg" "$out/camera-a.jpg"
et -ExposureTime=1/250 -FNumber=2.8 -FocalLength=18.5 -ISO=200 -ExposureCompensation=-2/3 \
   -XResolution=72 -YResolution=72 -ApertureValue=2.8 -ShutterSpeedValue=1/250 \
   -DateTimeOriginal="2011:12:24 10:30:00" -ModifyDate="2011:07:01 23:59:59" \
   -Orientation#=6 -ResolutionUnit#=2 -YCbCrPositioning#=1 -EXIF:Flash#=16 -MeteringMode#=5 \
   -ExposureProgram#=3 -WhiteBalance#=0 -ExposureMode#=0 -SceneCaptureType#=1 -ColorSpace#=1 \
   -LightSource#=0 -Contrast#=0 -Saturation#=2 -Sharpness#=1 -SubjectDistanceRange#=1 \
   -CustomRendered#=0 -GainControl#=1 -SensingMethod#=2 -FocalPlaneResolutionUnit#=2 \
   -FocalPlaneXResolution=1/3 -DigitalZoomRatio=1.5 -BrightnessValue=5.25 \
   -GPSLatitude="48 51 24.5" -GPSLatitudeRef#=N -GPSLongitude="2 21 5" -GPSLongitudeRef#=E \
   -GPSAltitude=35.5 -GPSAltitudeRef#=0 -GPSTimeStamp="09:05:30" -GPSSpeed=2.5 \
   -GPSSpeedRef#=K -GPSTrack=123.25 -GPSTrackRef#=T -GPSImgDirection=10.5 \
   -GPSImgDirectionRef#=M -GPSStatus#=A -GPSMeasureMode#=3 -GPSDestDistanceRef#=K \
   -GPSDifferential#=1 -GPSDOP=1.25 \
   -IPTC:DateCreated=2011:12:24 -XMP-xmp:CreateDate="2011:12:24 10:30:00+01:00" \
   "$out/camera-a.jpg"

cp "$work/base.jpg" "$out/camera-b.jpg"
et -ExposureTime=0.3 -FNumber=8 -FocalLength=50 -ISO=6400 -ExposureCompensation=0 \
   -XResolution=300 -Orientation#=8 -ResolutionUnit#=3 -YCbCrPositioning#=2 -EXIF:Flash#=25 \
   -MeteringMode#=2 -ExposureProgram#=2 -WhiteBalance#=1 -ExposureMode#=1 \
   -SceneCaptureType#=3 -ColorSpace#=65535 -LightSource#=21 -Contrast#=1 -Saturation#=0 \
   -Sharpness#=2 -SubjectDistanceRange#=3 -CustomRendered#=1 -GainControl#=4 \
   -SensingMethod#=7 -FocalPlaneResolutionUnit#=3 -DateTimeOriginal="1999:02:03 04:05:06" \
   -GPSLatitude="33 30 0" -GPSLatitudeRef#=S -GPSLongitude="70 40 30.25" -GPSLongitudeRef#=W \
   -GPSAltitude=12.25 -GPSAltitudeRef#=1 -GPSSpeedRef#=N -GPSStatus#=V -GPSMeasureMode#=2 \
   -GPSDestDistanceRef#=N -GPSDifferential#=0 \
   "$out/camera-b.jpg"

cp "$work/base.jpg" "$out/camera-c.jpg"
et -ExposureTime=2 -FNumber=9.5 -FocalLength=200 -ISO=100 -ExposureCompensation=1 \
   -Orientation#=1 -EXIF:Flash#=95 -MeteringMode#=255 -ExposureProgram#=9 -LightSource#=255 \
   -SceneCaptureType#=0 -ColorSpace#=2 -ExposureMode#=2 -SensingMethod#=1 \
   -FocalPlaneResolutionUnit#=4 -GainControl#=0 \
   "$out/camera-c.jpg"

# A position only in XMP, as exiftool writes it: the direction letter inside the coordinate
# ("48,51.40833333S"), the altitude as a rational with its reference.
cp "$work/base.jpg" "$out/xmp-gps.jpg"
et -XMP-exif:GPSLatitude="48 51 24.5 S" -XMP-exif:GPSLongitude="2 21 4.68 W" \
   -XMP-exif:GPSAltitude=12.5 -XMP-exif:GPSAltitudeRef#=1 "$out/xmp-gps.jpg"

# IPTC Core twins that disagree, so that a reader of the panel's fields shows which twin won:
# Creator and Date Created from IIM, Headline and Title from XMP, keywords only in IIM.
cp "$work/base.jpg" "$out/iptc-core.jpg"
et -IPTC:CodedCharacterSet=UTF8 -IPTC:By-line="IIM Creator" -IPTC:DateCreated=2011:12:24 \
   -IPTC:Headline="IIM headline" -IPTC:ObjectName="IIM title" -IPTC:Keywords=sea \
   -IPTC:Keywords=sun -IPTC:Source="IIM source" -IPTC:CopyrightNotice="(c) IIM" \
   -XMP-dc:Creator="XMP creator" -XMP-dc:Creator="Second creator" \
   -XMP-photoshop:DateCreated=2010:01:02 -XMP-photoshop:Headline="XMP headline" \
   -XMP-dc:Title="XMP title" -XMP-iptcCore:Location="Pont Neuf" \
   -XMP-iptcCore:CreatorWorkURL="https://example.org" "$out/iptc-core.jpg"

# What exiftool prints for them: file, family-1 group and tag, printed value.
files=(camera-a.jpg camera-b.jpg camera-c.jpg xmp-gps.jpg)
(cd "$out" && exiftool -j -G1 -a "${files[@]}") | python3 -c '
import json, sys
for f in json.load(sys.stdin):
    for key, value in f.items():
        if key == "SourceFile" or ":" not in key: continue
        if key.split(":", 1)[0] in ("ExifTool", "System", "File", "Composite"): continue
        print("\t".join((f["SourceFile"], key, str(value))))
' > "$out/exiftool-printed.tsv"

echo "fixtures in $out:"
ls -l "$out"
