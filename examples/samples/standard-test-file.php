WEBWARD-STANDARD-TEST-FILE
This harmless file carries the standard test marker: every Webward database flags it, so you
can see the scanner and real-time protection at work without a real back door.
