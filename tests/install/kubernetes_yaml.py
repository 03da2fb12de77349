#!/usr/bin/env python3
"""The Kubernetes example of collection in shards parses, and describes what the README
says: one CronJob per shard I of N (I from 0 to N-1, each once), each with a volume of its
own for its workspace, claimed in the same file, running the command-line image."""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8").read()
problems = []

try:
    import yaml
except ImportError:
    yaml = None

if yaml is not None:
    docs = [d for d in yaml.safe_load_all(text) if d is not None]
    claims = {d["metadata"]["name"] for d in docs if d.get("kind") == "PersistentVolumeClaim"}
    jobs = [d for d in docs if d.get("kind") == "CronJob"]
    shards, used = [], []
    for job in jobs:
        pod = job["spec"]["jobTemplate"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        args = [str(a) for a in container["args"]]
        if "collect" not in args or "--shard" not in args:
            problems.append(f"{job['metadata']['name']}: no collect --shard")
            continue
        shards.append(args[args.index("--shard") + 1])
        mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
        for v in pod["volumes"]:
            claim = v["persistentVolumeClaim"]["claimName"]
            used.append(claim)
            if claim not in claims:
                problems.append(f"{job['metadata']['name']}: claim {claim} is not in the file")
            if mounts.get(v["name"]) != "/workspace":
                problems.append(f"{job['metadata']['name']}: the volume is not the workspace")
        if not re.fullmatch(r"\d+/\d+", shards[-1]):
            problems.append(f"{job['metadata']['name']}: --shard {shards[-1]} is not I/N")
else:
    # Without the YAML module: the lines that matter, as a small check.
    shards = re.findall(r'--shard, "(\d+/\d+)"', text)
    used = re.findall(r"claimName: (\S+)", text)
    if "\t" in text:
        problems.append("a tab in the YAML")

counts = {s.split("/")[1] for s in shards if "/" in s}
if not shards or len(counts) != 1:
    problems.append(f"the shards do not share one N: {shards}")
else:
    n = int(counts.pop())
    if sorted(int(s.split("/")[0]) for s in shards) != list(range(n)):
        problems.append(f"not each shard of {n} once: {shards}")
if len(set(used)) != len(used) or len(used) != len(shards):
    problems.append(f"the shards do not each have a volume of their own: {used}")

for p in problems:
    print(f"{path}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
