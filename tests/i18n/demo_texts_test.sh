#!/usr/bin/env bash
# scripts/demo's narration: a member for each language the product has, each with English's
# keys, and each text with English's printf placeholders in the same order (printf takes its
# arguments in order) on one line.
#   demo_texts_test.sh SOURCE_DIR [TEXTS_FILE]
set -euo pipefail

src=${1:?source folder}
texts=${2:-$src/scripts/demo-texts.json}
fail=0

langs=$(jq -r 'keys[]' "$texts" | sort | tr '\n' ' ')
product=$(for f in "$src"/src/i18n/locales/*.json; do basename "$f" .json; done | sort | tr '\n' ' ')
if [ "$langs" != "$product" ]; then
  echo "languages of $texts: $langs; the product's: $product"
  fail=1
fi

problems=$(jq -r '
  def placeholders: [scan("%[-+ #0]*[0-9]*(?:\\.[0-9]+)?[a-zA-Z%]")];
  .en as $en
  | to_entries[] | .key as $lang | .value as $texts
  | ((($en | keys) - ($texts | keys))[] | "\($lang): no \(.)"),
    ((($texts | keys) - ($en | keys))[] | "\($lang): \(.) is not in English"),
    ($texts | to_entries[] | select($en[.key] != null) | .key as $k
      | if (.value | type) != "string" or (.value | test("^\\s*$|[\\n\\t]"))
        then "\($lang).\($k): not a one-line text"
        elif (.value | placeholders) != ($en[$k] | placeholders)
        then "\($lang).\($k): placeholders \(.value | placeholders) where English has \($en[$k] | placeholders)"
        else empty end)
' "$texts")
if [ -n "$problems" ]; then
  echo "$problems"
  fail=1
fi
exit "$fail"
