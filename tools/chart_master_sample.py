#!/usr/bin/env python3
"""Derives data/chart-master.json, the small snapshot supplied with the program, from a full
chart master snapshot: every row of a chosen set of titles and every alias that points at them.

usage: tools/chart_master_sample.py FULL_SNAPSHOT OUTPUT

The titles are chosen so the sample holds each case the catalogue distinguishes: titles whose
keys drop accents or Ø/Æ, full-width titles whose keystroke-counter spelling is an alias,
aliases that map a spelling to another text, titles the notebook's and the counter's sample
files name, and one title kept with its SP rows only (a key present only for SP). The full
snapshot has no row with a title qualifier, so the sample has none either.
"""
import json
import sys

KEYS = [
    # Ø / Æ and accents: the tools' spellings are the titles, the display spellings aliases.
    "act0", "ather", "void", "code:0", "ignis†irae", "lagrangian point o", "amor de verao", "ubertreffen",
    # full-width and other compatibility characters kept in the key
    "100％ minimoo-g", "19，november", "≡+≡", "-65℃", "!viva!", "a minstrel ～ ver. short-scape ～",
    "apocalypse ～dirge of swans～",
    # parenthesised endings and remixes that are titles of their own
    "3y3s(long ver.)", "a-jax (3-way mix)", "405nm (ryu☆mix)", "abyss -the heavens remix-",
    "timepiece phase ii (cn ver.)",
    # letter-case pairs where one title was kept
    "shooting star", "zenith", "destiny lovers", "take me higher", "uen",
    # kana voicing marks removed from the key
    "ヒアノ協奏曲第１番”蠍火”", "ヒアノ独奏無言歌 \"灰燼\"",
    # titles named by the sample tool files
    "sleepless days", "heavenly sun (iidx version)", "unite the heart", "a", "aa", "aa -rebuild-", "absolute",
    "absolute evil", "accelerate", "acidiva 303", "aeterna", "agnus dei", "all is wrecked",
    # LEGGENDARIA charts
    "27th style", "ageha",
]
SP_ONLY = "uen"


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        full = json.load(f)
    present = {c["title_search_key"] for c in full["charts"]}
    wanted = [k for k in KEYS if k in present]
    missing = [k for k in KEYS if k not in present]
    if missing:
        print("not in the snapshot, left out:", ", ".join(missing), file=sys.stderr)
    rows = [
        c for c in full["charts"]
        if c["title_search_key"] in wanted and (c["title_search_key"] != SP_ONLY or c["play_style"] == "SP")
    ]
    keys = {c["title_search_key"] for c in rows}
    aliases = {a: k for a, k in full["aliases"].items() if k in keys}
    metadata = dict(full["metadata"])
    metadata["retained_chart_count"] = len(rows)
    with open(output, "w", encoding="utf-8") as f:
        json.dump({"metadata": metadata, "charts": rows, "aliases": aliases}, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print(f"{len(rows)} charts, {len(keys)} titles, {len(aliases)} aliases", file=sys.stderr)


if __name__ == "__main__":
    main()
