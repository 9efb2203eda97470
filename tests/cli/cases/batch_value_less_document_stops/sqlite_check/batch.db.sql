SELECT id, parsing_status, processed_date IS NOT NULL FROM xml_files ORDER BY id
SELECT COUNT(*) FROM main
SELECT filling_percent_stat FROM xml_files WHERE id = 1
