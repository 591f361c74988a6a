# The conversation store's work done with Python's json module, for bench/conversation-store to
# set beside the back end's commands on the same files:
#
#   store_work.py save FILE COUNT MESSAGE   COUNT times: json.load FILE, append the message (a JSON
#                                           text), json.dumps it pretty (two spaces), write it to
#                                           a new file beside FILE, fsync, rename over FILE
#   store_work.py load FILE COUNT           COUNT times: json.load FILE, json.dumps it compact
#   store_work.py list FOLDER COUNT         COUNT times: json.load every ".json" file of FOLDER,
#                                           a summary of each, newest first, json.dumps compact
#   (COUNT 0 measures the interpreter and the module alone)
import json
import os
import sys


def save(path, message):
    with open(path, encoding="utf-8") as f:
        conversation = json.load(f)
    conversation["messages"].append(message)
    conversation["updated_at"] = message["timestamp"]
    text = json.dumps(conversation, indent=2, ensure_ascii=False)
    temporary = path + ".python-new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(temporary, path)


def load(path):
    with open(path, encoding="utf-8") as f:
        conversation = json.load(f)
    return json.dumps(conversation, ensure_ascii=False, separators=(",", ":"))


def summary(name, conversation):
    messages = conversation["messages"]
    return {
        "id": name[: -len(".json")],
        "title": conversation["title"],
        "created_at": conversation["created_at"],
        "updated_at": conversation["updated_at"],
        "message_count": len(messages),
        "preview": messages[-1]["content"][:100] if messages else "Empty conversation",
    }


def listing(folder):
    summaries = []
    for name in os.listdir(folder):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            summaries.append(summary(name, json.load(f)))
    summaries.sort(key=lambda s: s["updated_at"], reverse=True)
    return json.dumps(summaries, ensure_ascii=False, separators=(",", ":"))


def main():
    mode, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for _ in range(count):
        if mode == "save":
            save(path, json.loads(sys.argv[4]))
        elif mode == "load":
            load(path)
        elif mode == "list":
            listing(path)
        else:
            sys.exit(f"unknown mode {mode}")


main()
