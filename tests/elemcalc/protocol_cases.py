MODULE = "kestrom_libs.quarvis.transforms.elemcalc"
SIGNATURES = {
    "date_extract": "(epoch)",
    "dummyret2": "(x)",
    "hash_pair": "(x, y)",
    "distance": "(lat1, long1, lat2, long2)",
    "m_distance": "(lat1, long1, lat2, long2)",
    "speed": "(distance, time1, time2)",
    "cube": "(x)",
    "sigmoid": "(x)",
}
