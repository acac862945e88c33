"""The package decodes every channel type as korvex does: names, units and
values equal to `korvex read --format json` of the same logger."""

import pytest

import korvex


def test_every_channel_type_reads_as_korvex_reads_it(simulate, korvex_cli):
    device = simulate().device
    types = korvex.channel_types()
    assert [t.code for t in types] == list(range(11))
    groups = [types[start:start + 3] for start in range(0, len(types), 3)]
    with korvex.open(device) as logger:
        ours = [c for group in groups for c in logger.read(channels=[t.name for t in group]).channels]
    theirs = [c for group in groups
              for c in korvex_cli("read", device, *[t.name for t in group], "--format", "json")[0]["channels"]]
    assert [(c.name, c.unit, c.raw) for c in ours] == [(c["channel"], c["unit"], c["raw"]) for c in theirs]
    for mine, record in zip(ours, theirs):
        assert mine.value == pytest.approx(record["value"], abs=1e-9), mine.name


def test_channel_model_gives_each_type_its_quantity():
    quantities = {t.name: (t.quantity, t.title, t.decimals) for t in korvex.channel_types()}
    assert quantities["p"] == ("pressure", "Pressure", 1)
    assert quantities["T,RH"] == ("temperature", "Temperature", 2)
    assert quantities["ACC Z"] == ("acceleration", "Acceleration", 3)
