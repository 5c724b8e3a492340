#!/usr/bin/env bash
# webward-scan --sarif against the SARIF 2.1.0 schema, and what the log must say: one result per
# threat at the level its verdict counts, a URI that names the file byte for byte with the line
# of the hit, and what could not be read as a notification, never as a clean result.
#   tests/sarif_test.sh WEBWARD_SCAN SIGNATURES SCHEMA
set -euo pipefail
scan=$1 signatures=$2 schema=$3
[ -f "$schema" ] || { echo "no SARIF schema at $schema: scripts/deps.sh test fetches it" >&2; exit 1; }
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
site=$work/site
# A data folder of its own: the scan keeps its verdict cache there.
export WEBWARD_HOME=$work/data
mkdir -p "$WEBWARD_HOME"
mkdir -p "$site/sub"
printf '<?php\n// a page\neval($_POST["x"]); ?>\n' >"$site/sub/a b.php"
printf '<?php eval($_POST["x"]); ?>\n' >"$site/$(printf '\xb0\xa1').php"
printf '<?php echo "hello"; ?>\n' >"$site/clean.php"
# A file padded past the size limit is passed over, and the log must say so.
head -c 3000 /dev/zero >"$site/big.php"

status=0
"$scan" --sarif --quiet --signatures "$signatures" --max-filesize 2K "$site" >"$work/log.sarif" || status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, not 1 (threats)" >&2; exit 1; }
printf '<?php system($_GET["c"]); ?>' | "$scan" --sarif --signatures "$signatures" --name up.php - >"$work/stdin.sarif" || true

python3 - "$schema" "$work/log.sarif" "$work/stdin.sarif" "$site" <<'PY'
import json, sys, urllib.parse
import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft4Validator(schema)
for path in sys.argv[2:4]:
    errors = sorted(validator.iter_errors(json.load(open(path))), key=str)
    assert not errors, f"{path}: {errors[0]}"

site = sys.argv[4].encode()
log = json.load(open(sys.argv[2]))
run = log["runs"][0]
results = run["results"]
assert len(results) == 2, results
files = set()
for result in results:
    assert result["level"] == "error" and result["properties"]["level"] == "quarantine", result
    rule = run["tool"]["driver"]["rules"][result["ruleIndex"]]
    assert rule["id"] == result["ruleId"], (rule, result)
    uri = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
    assert uri.startswith("file:///"), uri
    path = urllib.parse.unquote_to_bytes(uri[len("file://"):])
    files.add(path)
    # The line of the hit that decided, for a file read whole.
    line = result["locations"][0]["physicalLocation"]["region"]["startLine"]
    assert line == (3 if path.endswith(b"/a b.php") else 1), (path, line)
assert files == {site + b"/sub/a b.php", site + b"/\xb0\xa1.php"}, files
notes = run["invocations"][0]["toolExecutionNotifications"]
assert len(notes) == 1 and notes[0]["level"] == "warning", notes
assert notes[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].endswith("/big.php"), notes
assert run["properties"]["skipped"] == 1 and run["properties"]["threats"] == 2, run["properties"]

piped = json.load(open(sys.argv[3]))["runs"][0]["results"]
assert len(piped) == 1 and "locations" not in piped[0], piped
print("SARIF logs valid:", len(results), "results,", len(notes), "notification")
PY
