-- Shipped rows. The P2P server and the device servers are set per installation.
INSERT INTO vd_conf (localport, log_console, log_priority, p2phost, p2pport, webhost, guiport,
                     httpport)
  VALUES (15002, 0, 600, '', 0, '', 15003, 15008);
