-- Roles, database and schema of the title backend on PostgreSQL, with least privilege:
--   torvane_owner  owns the schema and its tables; used only to run schema steps (upgrades);
--   torvane_app    what the backend nodes log in as: reads and writes rows, nothing else.
-- Run it once as a superuser:  sudo -u postgres psql -v ON_ERROR_STOP=1 -f postgresql-setup.sql
-- (-v db=NAME picks another database name). Running it again changes nothing.
-- Passwords are set afterwards, typed at psql's prompt so they stay out of files and shell
-- history:  sudo -u postgres psql -c '\password torvane_app'   (and the same for torvane_owner)

SET client_min_messages = warning;

\if :{?db}
\else
\set db torvane
\endif

SELECT 'CREATE ROLE torvane_owner LOGIN'
    WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'torvane_owner') \gexec
SELECT 'CREATE ROLE torvane_app LOGIN'
    WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'torvane_app') \gexec
SELECT format('CREATE DATABASE %I OWNER torvane_owner ENCODING ''UTF8''', :'db')
    WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'db') \gexec

-- Nobody but these two roles reaches the database.
SELECT format('REVOKE ALL ON DATABASE %I FROM PUBLIC', :'db') \gexec
SELECT format('GRANT CONNECT ON DATABASE %I TO torvane_app', :'db') \gexec
SELECT format('ALTER ROLE torvane_owner IN DATABASE %I SET search_path = torvane', :'db') \gexec
SELECT format('ALTER ROLE torvane_app IN DATABASE %I SET search_path = torvane', :'db') \gexec

\connect :db
REVOKE ALL ON SCHEMA public FROM PUBLIC;
CREATE SCHEMA IF NOT EXISTS torvane AUTHORIZATION torvane_owner;
REVOKE ALL ON SCHEMA torvane FROM PUBLIC;
GRANT USAGE ON SCHEMA torvane TO torvane_app;
-- Tables and sequences the schema steps create later are open to the app for rows only.
ALTER DEFAULT PRIVILEGES FOR ROLE torvane_owner IN SCHEMA torvane
    GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO torvane_app;
ALTER DEFAULT PRIVILEGES FOR ROLE torvane_owner IN SCHEMA torvane
    GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO torvane_app;
-- And those that exist already (a database set up before these lines).
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA torvane TO torvane_app;
GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA torvane TO torvane_app;
