-- The tables the installer ships in Vardel.db. vd_conf also holds the installation's
-- settings: webhost (the product's web host for power-on reports; empty sends nothing),
-- guiport (the GUI's call-back port on 127.0.0.1) and httpport (the HTTP file server's port).
-- The service creates vd_svlist, vd_share_file and AutoTiding itself when they are missing.
CREATE TABLE [vd_user] ([email] TEXT NULL, [psw] TEXT NULL);
CREATE TABLE [vd_conf] ([localport] INTEGER NULL, [log_console] INTEGER NULL,
                        [log_priority] INTEGER NULL, [p2phost] TEXT NULL, [p2pport] INTEGER NULL,
                        [webhost] TEXT NULL, [guiport] INTEGER NULL, [httpport] INTEGER NULL);
CREATE TABLE [vd_defshare] ([def] TEXT NULL, [def_pic] TEXT NULL, [def_music] TEXT NULL,
                            [def_video] TEXT NULL, [def_doc] TEXT NULL, [def_instant] TEXT NULL);
CREATE TABLE [vd_share] ([path] TEXT NULL);
CREATE TABLE [vd_trans] ([id] INTEGER PRIMARY KEY AUTOINCREMENT, [type] INTEGER NULL,
                         [status] INTEGER NULL, [file] TEXT NULL, [size] INTEGER NULL,
                         [time] TEXT NULL);
CREATE TABLE [vd_psw] ([psw] TEXT NULL);
CREATE TABLE [vd_svlist] ([host] VARCHAR(250) NULL, [port] INTEGER NULL);
