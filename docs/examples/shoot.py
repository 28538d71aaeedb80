"""Connect to the first camera, send its downloads to a folder, take three
pictures and wait for each one's own download.

    python3 shoot.py [FOLDER]      (default ./photos, created when missing)
"""
import sys

import tessarin

SHOTS = 3


def main(folder="photos"):
    with tessarin.Camera(save_dir=folder) as cam:  # initialise, connect, create and set the save folder
        for shot in range(1, SHOTS + 1):
            # About 1.5 s, then the wait for this shot's download; TessarinError subclasses on faults.
            path = cam.shoot(wait=True, timeout=15)
            print("shot %d: %s" % (shot, path))
    # Leaving the block disconnected and released the SDK.


if __name__ == "__main__":
    try:
        main(*sys.argv[1:2])
    except tessarin.TessarinError as e:
        sys.exit("shoot.py: %s" % e)
