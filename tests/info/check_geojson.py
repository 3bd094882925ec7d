"""Checks that a file is a GeoJSON document by the structure rules of RFC 7946.

Usage: check_geojson.py FILE. Exit status 0 when it is, 1 with one line saying what is wrong.
"""
import json
import math
import sys

GEOMETRIES = {"Point", "MultiPoint", "LineString", "MultiLineString", "Polygon", "MultiPolygon",
              "GeometryCollection"}


class Invalid(Exception):
    pass


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def position(value, where):
    # RFC 7946 3.1.1: longitude, latitude (and an optional elevation), in WGS 84 degrees.
    if not isinstance(value, list) or len(value) not in (2, 3) or not all(map(is_number, value)):
        raise Invalid(f"{where}: a position is an array of 2 or 3 numbers, got {value!r}")
    if not -180 <= value[0] <= 180 or not -90 <= value[1] <= 90:
        raise Invalid(f"{where}: position {value!r} is not [longitude, latitude] in degrees")


def positions(value, where, minimum):
    if not isinstance(value, list) or len(value) < minimum:
        raise Invalid(f"{where}: needs an array of at least {minimum} positions")
    for i, item in enumerate(value):
        position(item, f"{where}[{i}]")


def ring(value, where):
    positions(value, where, 4)
    if value[0] != value[-1]:
        raise Invalid(f"{where}: a linear ring ends where it starts")


def geometry(value, where):
    if value is None:
        return
    if not isinstance(value, dict) or value.get("type") not in GEOMETRIES:
        raise Invalid(f"{where}: not a geometry object")
    kind = value["type"]
    if kind == "GeometryCollection":
        members = value.get("geometries")
        if not isinstance(members, list):
            raise Invalid(f"{where}: a GeometryCollection has a 'geometries' array")
        for i, member in enumerate(members):
            if member is None:
                raise Invalid(f"{where}.geometries[{i}]: null")
            geometry(member, f"{where}.geometries[{i}]")
        return
    if "coordinates" not in value:
        raise Invalid(f"{where}: a {kind} has 'coordinates'")
    c, at = value["coordinates"], f"{where}.coordinates"
    if kind == "Point":
        position(c, at)
    elif kind == "MultiPoint":
        positions(c, at, 0)
    elif kind == "LineString":
        positions(c, at, 2)
    elif kind == "MultiLineString":
        for i, line in enumerate(c if isinstance(c, list) else [None]):
            positions(line, f"{at}[{i}]", 2)
    elif kind == "Polygon":
        for i, r in enumerate(c if isinstance(c, list) else [None]):
            ring(r, f"{at}[{i}]")
    else:
        for i, polygon in enumerate(c if isinstance(c, list) else [None]):
            for j, r in enumerate(polygon if isinstance(polygon, list) else [None]):
                ring(r, f"{at}[{i}][{j}]")


def bbox(value, where):
    if "bbox" in value:
        b = value["bbox"]
        if not isinstance(b, list) or len(b) not in (4, 6) or not all(map(is_number, b)):
            raise Invalid(f"{where}.bbox: an array of 4 or 6 numbers")


def feature(value, where):
    if not isinstance(value, dict) or value.get("type") != "Feature":
        raise Invalid(f"{where}: not a Feature")
    if "geometry" not in value or "properties" not in value:
        raise Invalid(f"{where}: a Feature has 'geometry' and 'properties' members")
    geometry(value["geometry"], f"{where}.geometry")
    if value["properties"] is not None and not isinstance(value["properties"], dict):
        raise Invalid(f"{where}.properties: an object or null")
    if "id" in value and not isinstance(value["id"], (str, int, float)):
        raise Invalid(f"{where}.id: a string or a number")
    bbox(value, where)


def document(value):
    if not isinstance(value, dict):
        raise Invalid("the document is not a JSON object")
    if "crs" in value:
        raise Invalid("'crs' is not part of RFC 7946: coordinates are WGS 84")
    kind = value.get("type")
    if kind == "FeatureCollection":
        if not isinstance(value.get("features"), list):
            raise Invalid("a FeatureCollection has a 'features' array")
        for i, item in enumerate(value["features"]):
            feature(item, f"features[{i}]")
        bbox(value, "collection")
    elif kind == "Feature":
        feature(value, "feature")
    else:
        geometry(value, "geometry")


def reject_constant(name):
    raise Invalid(f"{name} is not a JSON number")


def main():
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            document(json.load(f, parse_constant=reject_constant))
    except (Invalid, ValueError) as error:
        print(f"check_geojson: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
