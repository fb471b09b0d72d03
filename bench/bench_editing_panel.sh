#!/usr/bin/env bash
# The metadata panel's refresh for a camera JPEG (about 150 Exif tags, IPTC Core, GPS and IFD0
# tags, written here with ImageMagick and exiftool) and one zoom-mode map draw, beside the
# metadata reader's own time for the same file; milliseconds and shares of a 60 Hz frame.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_editing_panel skins >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo="$work/camera.jpg"
convert -size 640x480 gradient:navy-orange -quality 85 "$photo"
exif=(-Make=Canon "-Model=Canon EOS 5D Mark IV" -Orientation#=1 -XResolution=300 -YResolution=300
      -ResolutionUnit#=2 "-Software=Firmware 1.0.4" "-Artist=Ann Example" "-Copyright=(c) Ann Example"
      "-ModifyDate=2026:12:14 10:20:30" "-DateTimeOriginal=2026:12:13 09:08:07"
      "-CreateDate=2026:12:13 09:08:07" -ExposureTime=1/250 -FNumber=2.8 -ISO=400 -FocalLength=35
      -ExposureCompensation=-0.7 -EXIF:Flash#=16 -MeteringMode#=5 -ExposureProgram#=2
      -FocalLengthIn35mmFormat=52 "-UserComment=camera comment" -SubSecTime=12 -SubSecTimeOriginal=12
      -SubSecTimeDigitized=12 -ShutterSpeedValue=1/250 -ApertureValue=2.8 -MaxApertureValue=1.4
      -SubjectDistance=3.5 -LightSource#=1 -WhiteBalance#=0 -ExposureMode#=0 -SceneCaptureType#=0
      -DigitalZoomRatio=1 -Contrast#=0 -Saturation#=0 -Sharpness#=0 -SensingMethod#=2 -CustomRendered#=0
      -GainControl#=0 -SubjectDistanceRange#=0 -FocalPlaneXResolution=6720 -FocalPlaneYResolution=4480
      -FocalPlaneResolutionUnit#=2 -BodySerialNumber=012345678901 "-LensModel=EF35mm f/1.4L II USM"
      -LensSerialNumber=0000012345 "-LensMake=Canon" -LensInfo="35 35 1.4 1.4" -OwnerName=Ann
      -ImageUniqueID=0123456789abcdef0123456789abcdef -OffsetTime=+01:00 -OffsetTimeOriginal=+01:00
      -OffsetTimeDigitized=+01:00 -BrightnessValue=5.3 -ExposureIndex=400 -SensitivityType#=2
      -RecommendedExposureIndex=400 -ColorSpace#=1 -ExifImageWidth=640 -ExifImageHeight=480
      -CompositeImage#=2 -Gamma=2.2 "-ImageDescription=A camera photo" -HostComputer=Workstation
      "-DocumentName=Bench" "-PageName=Page" -Rating=4 -RatingPercent=80)
gps=(-GPSLatitude=48.858222 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35
     -GPSAltitudeRef#=0 -GPSTimeStamp=12:34:56 -GPSDateStamp=2026:12:13 -GPSMapDatum=WGS-84
     -GPSSatellites=8 -GPSStatus=A -GPSMeasureMode=3 -GPSDOP=1.2 -GPSSpeedRef=K -GPSSpeed=0
     -GPSTrackRef=T -GPSTrack=10 -GPSImgDirectionRef=T -GPSImgDirection=90)
iptc=("-IPTC:By-line=Ann Example" "-IPTC:By-lineTitle=Photographer" -IPTC:Headline=Headline
      "-IPTC:Caption-Abstract=A description of the picture" -IPTC:Keywords=one -IPTC:Keywords=two
      -IPTC:Keywords=three "-IPTC:City=Paris" "-IPTC:Province-State=Ile-de-France"
      "-IPTC:Country-PrimaryLocationName=France" -IPTC:Country-PrimaryLocationCode=FRA
      "-IPTC:Sub-location=Champ de Mars" "-IPTC:ObjectName=Tower" "-IPTC:OriginalTransmissionReference=J1"
      "-IPTC:SpecialInstructions=None" "-IPTC:Credit=Ann" "-IPTC:Source=Own" "-IPTC:CopyrightNotice=(c) Ann"
      "-IPTC:Writer-Editor=Ann" -IPTC:DateCreated=2026:12:13 -IPTC:TimeCreated=09:08:07+01:00
      "-XMP-iptcCore:CreatorWorkEmail=ann@example.org" "-XMP-iptcCore:CreatorCity=Paris"
      "-XMP-iptcCore:Location=Champ de Mars" -XMP-iptcCore:CountryCode=FR "-XMP-dc:Creator=Ann Example"
      "-XMP-dc:Title=Tower" "-XMP-dc:Description=A description" -XMP-dc:Subject=one -XMP-dc:Subject=two)
exiftool -q -q -overwrite_original "${exif[@]}" "${gps[@]}" "${iptc[@]}" "$photo"
exec build-bench/bench/bench_editing_panel "$photo" build-bench/app/skin
