"""Connect to the first camera, send its downloads to a folder, take three
pictures and wait until each one has been downloaded.

    python3 shoot.py [FOLDER]      (default ./photos, created when missing)
"""
import os
import sys

import tessarin

SHOTS = 3


def main(folder="photos"):
    with tessarin.Camera(save_dir=folder) as cam:  # initialise, connect, set the save folder
        before = set(os.listdir(cam.save_dir))
        for shot in range(1, SHOTS + 1):
            cam.shoot()  # about 1.5 s; raises TessarinError when refused
            # Downloads are counted from the connect on, as the camera reports them.
            if not cam.wait_for_downloads(shot, timeout=15):
                sys.exit("shot %d: no download within 15 s" % shot)
            print("shot %d downloaded (captures counted: %d)" % (shot, cam.captured_count))
        for name in sorted(set(os.listdir(cam.save_dir)) - before):
            print(os.path.join(cam.save_dir, name))
    # Leaving the block disconnected and released the SDK.


if __name__ == "__main__":
    main(*sys.argv[1:2])
