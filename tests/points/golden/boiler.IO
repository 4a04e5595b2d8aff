{
	"id": "aaaaaaaa-1111-4222-8333-444444444444",
	"name": "Boiler",
	"type": "device",
	"model": "IO",
	"note": "kept",
	"values": {
		"in": {
			"value": "DOUBLE(1.5000)",
			"settings": {
				"scale": 2,
				"label": "flow"
			}
		},
		"out": {
			"value": "I32(7)",
			"settings": {}
		},
		"mode.sub": {
			"value": "STRING(auto)",
			"settings": {}
		}
	},
	"connections": [
		"out>bbbbbbbb-1111-4222-8333-444444444444.x",
		"out>cccccccc-1111-4222-8333-444444444444.y.z"
	],
	"bindings": {
		"panel": {
			"page": 1
		}
	}
}