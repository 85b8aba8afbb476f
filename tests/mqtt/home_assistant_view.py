#!/usr/bin/python3
"""What Home Assistant would show for each entity of some discovery configs, given the last
message on each topic. Templates are rendered as Home Assistant renders them: a Jinja2 sandbox,
`value` the payload and `value_json` the payload read as JSON when it is JSON.

Reads {"configs": [[component, config], ...], "retained": {topic: payload}} on standard input
and writes {name: shown} where shown is "unavailable", "unknown", "invalid: ..." or the state.
With "expired": [topic, ...] the last message on those topics came longer ago than any
entity's expire_after: those that have one are unavailable.
With "commands": [[template, value], ...] it writes {"commands": [rendered, ...]} instead.
"""
import datetime
import json
import sys

from jinja2 import Undefined
from jinja2.sandbox import ImmutableSandboxedEnvironment

ENVIRONMENT = ImmutableSandboxedEnvironment(undefined=Undefined)


def render(template, payload):
    context = {"value": payload}
    try:
        context["value_json"] = json.loads(payload)
    except ValueError:
        pass
    return ENVIRONMENT.from_string(template).render(**context).strip()


def available(config, retained, expired):
    if "expire_after" in config and config.get("state_topic") in expired:
        return False
    for entry in config.get("availability", []):
        payload = retained.get(entry["topic"])
        if payload is None:
            return False
        if "value_template" in entry:
            payload = render(entry["value_template"], payload)
        if payload != entry.get("payload_available", "online"):
            return False
    return True


def number(text):
    value = float(text)
    return "%g" % value


def state_of(component, config, retained):
    if component == "button":
        return "unknown"
    if component == "climate":
        parts = []
        for key, name in (("mode_state", "mode"), ("action", "action"),
                          ("current_temperature", "current"),
                          ("temperature_low_state", "low"),
                          ("temperature_high_state", "high")):
            topic = config[key + "_topic"]
            template = config.get(key + "_template", "{{ value }}")
            if topic not in retained:
                parts.append(name + "=unknown")
                continue
            text = render(template, retained[topic])
            if text == "None":
                text = "unknown"
            elif key == "mode_state" and text not in config["modes"]:
                text = "invalid " + text
            elif key == "action" and text not in ("off", "heating", "cooling", "drying",
                                                  "idle", "fan"):
                text = "invalid " + text
            elif key not in ("mode_state", "action"):
                text = number(text)
            parts.append(name + "=" + text)
        return " ".join(parts)

    topic = config["state_topic"]
    if topic not in retained:
        return "unknown"
    text = render(config.get("value_template", "{{ value }}"), retained[topic])
    if text == "None":
        return "unknown"
    if component == "binary_sensor":
        return {config.get("payload_on", "ON"): "on",
                config.get("payload_off", "OFF"): "off"}.get(text, "invalid: " + text)
    if component == "switch":
        return {config.get("state_on", "ON"): "on",
                config.get("state_off", "OFF"): "off"}.get(text, "invalid: " + text)
    if component == "select":
        return text if text in config["options"] else "invalid: " + text
    if component == "number":
        value = float(text)
        if not config["min"] <= value <= config["max"]:
            return "invalid: out of range " + text
        return number(text)
    if component == "sensor":
        if config.get("device_class") == "enum":
            return text if text in config["options"] else "invalid: " + text
        if config.get("device_class") == "timestamp":
            when = datetime.datetime.fromisoformat(text)
            if when.tzinfo is None:
                return "invalid: no time zone " + text
            return text
        if "unit_of_measurement" in config or config.get("state_class") == "measurement":
            return number(text)
        if len(text) > 255:
            return "invalid: longer than 255"
        return text
    return "invalid: component " + component


def main():
    request = json.load(sys.stdin)
    retained = request.get("retained", {})
    expired = set(request.get("expired", []))
    shown = {}
    for component, config in request.get("configs", []):
        try:
            if not available(config, retained, expired):
                shown[config["name"]] = "unavailable"
            else:
                shown[config["name"]] = state_of(component, config, retained)
        except Exception as error:  # a template Home Assistant could not render
            shown[config["name"]] = "invalid: %s: %s" % (type(error).__name__, error)
    # Command templates get `value` as the entity holds it (a number for a number entity).
    if "commands" in request:
        shown = {"commands": [ENVIRONMENT.from_string(template).render(value=value)
                              for template, value in request["commands"]]}
    json.dump(shown, sys.stdout)


main()
